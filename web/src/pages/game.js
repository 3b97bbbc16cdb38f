// The game page: one approved game of the catalogue in full, built from its record in `state.games`
// (completed by what the catalogue's list leaves out, read when it opens), and, for a game with a
// current release, its notes and earlier versions, read when it opens.
import { bySortOrder, creatorName, detailsLine, languagesText, platformsLine } from '../lib/catalog-view.js';
import { webAddress } from '../lib/links.js';
import { earlierVersionLine, longDate, releasePieces } from '../lib/releases.js';
import { countView, trackGameEvent } from '../media/events.js';
import { fallbackArt, gameImage, showPicture, url } from '../media/index.js';
import { isFavorite, toggleFavorite } from '../parts/favorites.js';
import { completeGame, isWhole } from '../parts/game-details.js';
import { installControl } from '../parts/install.js';
import { unavailable } from '../parts/states.js';
import { openViewer } from '../parts/viewer.js';
import { db } from '../session/client.js';
import { $, el, empty, setPictureBackground, webLink } from '../shell/dom.js';
import { open, openAddress, reload } from '../shell/navigation.js';
import { firstCatalogue, state } from '../state.js';

const BANNER_SHADE = 'linear-gradient(90deg, #0d1019ee, #0d101955)';
// Over a banner picture, which often carries the game's own title, nothing is written: a light
// shade only, so that its lower edge meets the panel under it.
const ART_SHADE = 'linear-gradient(180deg, #0d101900 55%, #0d10198c)';

const hasBuild = (game) => typeof game.build_path === 'string' && game.build_path !== '';

// The game's main action: install when it has a build, else its public download, else none.
function primaryAction(game) {
  if (hasBuild(game)) return installControl(game, 'Installer le jeu ↓');
  const link = webLink('Télécharger le jeu ↓', webAddress(game.download_url), { className: 'btn primary small', rel: 'noopener noreferrer' });
  link?.addEventListener('click', () => trackGameEvent(game.id, 'download'));
  return link;
}

// The banner: the game's banner picture with the title under it, or, without one, the generated
// picture with the title over it. On narrow windows the main action sits in it, within reach.
function banner(game) {
  const icon = el('img', { className: 'detail-icon', attributes: { alt: `Icône ${game.title ?? ''}` } });
  showPicture(icon, gameImage(game, 'icon'), game.title);
  const art = gameImage(game, 'banner');
  const action = primaryAction(game);
  const row = el('div', { className: 'detail-title-row' }, [
    icon,
    el('div', { className: 'detail-title' }, [
      el('span', { className: 'pill', text: 'JEU INDÉPENDANT' }),
      el('h1', { text: game.title }),
      el('p', { className: 'sub', text: game.tagline || game.genre || '' }),
    ]),
    ...(action ? [el('div', { className: 'detail-hero-actions' }, [action])] : []),
  ]);
  if (!art) {
    const hero = el('div', { className: 'detailhero' }, [row]);
    setPictureBackground(hero, BANNER_SHADE, fallbackArt(game.title));
    return hero;
  }
  const picture = el('div', { className: 'detail-art' });
  setPictureBackground(picture, ART_SHADE, art);
  return el('div', { className: 'detailhero with-art' }, [picture, row]);
}

// The screenshots, each a button that opens the viewer on it.
function screenshots(game) {
  const rows = bySortOrder(game.game_images).filter((row) => row.image_type === 'screenshot');
  const pictures = rows.map((row) => ({
    src: url(row.public_url || row.url || row.storage_path) || fallbackArt(game.title),
    alt: row.alt_text || `Capture de ${game.title ?? ''}`,
  }));
  return el('div', { className: 'shots' }, pictures.map((shown, index) => {
    const picture = el('img', { attributes: { loading: 'lazy', alt: shown.alt } });
    showPicture(picture, shown.src, game.title);
    const button = el('button', { className: 'shot', attributes: { type: 'button', 'aria-haspopup': 'dialog' } }, [picture]);
    button.addEventListener('click', () => openViewer(pictures.map((p, i) => (i === index ? { ...p, src: picture.src } : p)), index, button));
    return button;
  }));
}

function videos(game) {
  const rows = Array.isArray(game.game_videos) ? game.game_videos : [];
  return rows.map((video) => {
    const player = el('video', { attributes: { controls: true, preload: 'metadata', playsinline: true, 'aria-label': video?.title || `Vidéo de ${game.title ?? ''}` } });
    const source = url(video?.storage_path, 'game-videos');
    if (source) player.src = source;
    return el('div', { className: 'game-video' }, [player]);
  });
}

// What the creator wrote about playing the game, each under its own heading, when written.
function particulars(game) {
  const parts = [
    ['Configuration requise', game.requirements],
    ['Commandes', game.controls],
    ['Avertissements', game.content_warnings],
  ].filter(([, text]) => typeof text === 'string' && text.trim() !== '');
  return parts.flatMap(([title, text]) => [el('h4', { text: title }), el('p', { className: 'sub detail-text', text })]);
}

// The facts of the information panel, when known: the game's release date and its languages (the
// size of its build is on the release line).
function facts(game) {
  const rows = [
    ['Sortie', longDate(game.published_at)],
    ['Langues', languagesText(game.languages)],
  ].filter(([, value]) => value);
  if (!rows.length) return [];
  return [el('dl', { className: 'detail-facts' }, rows.flatMap(([term, value]) => [el('dt', { text: term }), el('dd', { text: value })]))];
}

// The cover picture, shown in the information panel when the banner took the top of the page.
function cover(game) {
  const address = gameImage(game, 'cover');
  if (!address || !gameImage(game, 'banner') || address === gameImage(game, 'banner')) return [];
  const picture = el('img', { className: 'detail-cover', attributes: { loading: 'lazy', alt: `Couverture de ${game.title ?? ''}` } });
  showPicture(picture, address, game.title);
  return [picture];
}

function favouriteLabel(id) {
  return isFavorite(id) ? '◆ Retirer des favoris' : '◇ Ajouter aux favoris';
}

function actions(game) {
  const studio = el('button', { className: 'btn ghost small', text: 'Voir le studio →', attributes: { type: 'button' } });
  studio.addEventListener('click', () => open('studio', { id: game.developer_id }));
  const list = [studio];
  const download = webAddress(game.download_url);
  if (hasBuild(game)) list.push(el('div', { className: 'detail-main-action' }, [installControl(game, 'Installer le jeu ↓')]));
  else if (!download) list.push(el('p', { className: 'hint', text: 'Installation en attente : le studio doit ajouter un build Windows ZIP.' }));
  const website = webLink('Site officiel ↗', game.website_url);
  if (website) list.push(website);
  const downloadLink = webLink('Télécharger le jeu ↓', download, { className: 'btn primary small', rel: 'noopener noreferrer' });
  if (downloadLink) {
    downloadLink.addEventListener('click', () => trackGameEvent(game.id, 'download'));
    // Without a build the download is the main action, which narrow windows show in the banner.
    list.push(hasBuild(game) ? downloadLink : el('div', { className: 'detail-main-action' }, [downloadLink]));
  }
  const community = webLink('Rejoindre la communauté ↗', game.discord_url);
  if (community) list.push(community);
  const favourite = el('button', { className: 'btn ghost small', text: favouriteLabel(game.id), attributes: { type: 'button' } });
  favourite.addEventListener('click', () => {
    toggleFavorite(game.id);
    favourite.textContent = favouriteLabel(game.id);
  });
  list.push(favourite);
  return list;
}

// A game with a current release says which version players get, when and how large; its platforms
// and age rating go on a line of their own. Without one the line is the game's own.
function informationLines(game) {
  if (!game.current_release_id) return [el('p', { className: 'muted', text: detailsLine(game) })];
  // Each piece is kept on one line ("412 Mo" never split); the text is the line as written.
  const pieces = releasePieces(game).flatMap((piece, index) => [
    ...(index ? [' · '] : []), el('span', { className: 'nowrap', text: piece })]);
  return [el('p', { className: 'muted release-line' }, pieces), el('p', { className: 'muted', text: platformsLine(game) })];
}

// "Nouveautés": the current release's notes and the earlier approved versions, newest first.
function showReleaseNotes(block, game, releases) {
  const current = releases.find((release) => release.id === game.current_release_id);
  if (!current) {
    block.remove();
    return;
  }
  const earlier = releases.filter((release) => release.id !== current.id);
  block.replaceChildren(
    el('h3', { text: 'Nouveautés' }),
    el('p', { className: 'muted', text: earlierVersionLine(current) }),
    el('p', { className: 'sub release-notes-text', text: current.notes || 'Aucune note pour cette version.' }),
    ...(earlier.length ? [
      el('h4', { text: 'Versions précédentes' }),
      el('ul', { className: 'earlier-versions' }, earlier.map((release) => el('li', {}, [
        el('b', { text: earlierVersionLine(release) }),
        ...(release.notes ? [el('p', { className: 'muted release-notes-text', text: release.notes })] : []),
      ]))),
    ] : []),
  );
  block.classList.remove('hidden');
}

async function loadReleaseNotes(block, game) {
  const { data, error } = await db.from('game_releases').select('id,version,notes,reviewed_at')
    .eq('game_id', game.id).eq('status', 'approved').order('created_at', { ascending: false }).order('id');
  if (error) {
    console.warn('Nouveautés indisponibles', error.message);
    block.remove();
    return;
  }
  showReleaseNotes(block, game, data ?? []);
}

function findGame({ slug, id }) {
  const bySlug = slug ? state.games.find((g) => g.slug && g.slug === slug) : undefined;
  return bySlug ?? state.games.find((g) => String(g.id) === String(id ?? slug));
}

function placeholder() {
  $('gameContent').replaceChildren(el('div', { className: 'detailhero placeholder', attributes: { 'aria-hidden': 'true' } }));
}

// What an address of a game shows when the catalogue does not hold it.
function missing() {
  if (state.catalogue === 'failed') {
    $('gameContent').replaceChildren(unavailable('Ce jeu n’a pas pu être chargé : le catalogue est injoignable pour le moment.',
      () => reload('catalog').then(() => openAddress(location.hash, { replace: true }))));
    return;
  }
  const back = el('a', { className: 'btn ghost small', text: 'Voir le catalogue', attributes: { href: '#/catalogue' } });
  $('gameContent').replaceChildren(el('h1', { className: 'h1', text: 'Jeu introuvable.' }),
    el('div', { className: 'empty' }, [el('p', { text: 'Ce jeu n’est pas dans le catalogue : il a peut-être été retiré, ou son adresse est incomplète.' }), back]));
}

// What an address of a game shows when its details could not be read.
function unreadable() {
  $('gameContent').replaceChildren(unavailable('Ce jeu n’a pas pu être chargé. Vérifiez votre connexion à Internet.',
    () => openAddress(location.hash, { replace: true })));
}

let openings = 0;

// Fills the page with the game of the catalogue named by `slug` (or `id`). A click on a game the
// catalogue does not hold (one approved since it was read) shows nothing; its address says so.
async function openGame(args, { fromAddress = false } = {}) {
  const opening = ++openings;
  if (state.catalogue === 'loading') {
    if (fromAddress) placeholder();
    await firstCatalogue();
  }
  const game = findGame(args);
  if (!game) {
    if (!fromAddress) return false;
    missing();
    return true;
  }
  if (!isWhole(game)) {
    if (fromAddress) placeholder();
    const complete = await completeGame(game);
    // Another game was asked for meanwhile.
    if (opening !== openings) return false;
    if (!complete) {
      unreadable();
      return true;
    }
  }
  countView(game.id);
  const content = $('gameContent');
  content.replaceChildren(
    banner(game),
    el('div', { className: 'detailcols' }, [
      el('div', { className: 'panel' }, [
        el('h3', { text: 'À propos du jeu' }),
        el('p', { className: 'sub detail-text', text: game.description || 'Description à venir.' }),
        ...videos(game),
        screenshots(game),
        ...particulars(game),
      ]),
      el('aside', { className: 'panel' }, [
        ...cover(game),
        el('h3', { text: 'Informations' }),
        el('p', { className: 'sub', text: `${creatorName(game)} · ${game.genre || 'Indépendant'}` }),
        ...informationLines(game),
        ...facts(game),
        ...actions(game),
      ]),
    ]),
  );
  if (game.current_release_id) {
    const notes = el('div', { className: 'panel section release-notes hidden' });
    content.append(notes);
    loadReleaseNotes(notes, game).catch((failure) => console.error(failure));
  }
  return true;
}

export default {
  page: 'game',
  open: openGame,
};
