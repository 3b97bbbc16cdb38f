// The game page: one approved game of the catalogue in full, built from its record in `state.games`,
// and, for a game with a current release, its notes and earlier versions, read when it opens.
import { bySortOrder, creatorName, detailsLine, platformsLine } from '../lib/catalog-view.js';
import { webAddress } from '../lib/links.js';
import { earlierVersionLine, releasePieces } from '../lib/releases.js';
import { countView, trackGameEvent } from '../media/events.js';
import { fallbackArt, gameImage, showPicture, url } from '../media/index.js';
import { isFavorite, toggleFavorite } from '../parts/favorites.js';
import { installControl } from '../parts/install.js';
import { db } from '../session/client.js';
import { $, el, setPictureBackground, webLink } from '../shell/dom.js';
import { open } from '../shell/navigation.js';
import { state } from '../state.js';

const BANNER_SHADE = 'linear-gradient(90deg, #0d1019ee, #0d101955)';

function banner(game) {
  const icon = el('img', { className: 'detail-icon', attributes: { alt: `Icône ${game.title ?? ''}` } });
  showPicture(icon, gameImage(game, 'icon'), game.title);
  const hero = el('div', { className: 'detailhero' }, [
    el('div', { className: 'detail-title-row' }, [
      icon,
      el('div', {}, [
        el('span', { className: 'pill', text: 'JEU INDÉPENDANT' }),
        el('h1', { text: game.title }),
        el('p', { className: 'sub', text: game.tagline || game.genre || '' }),
      ]),
    ]),
  ]);
  setPictureBackground(hero, BANNER_SHADE, gameImage(game, 'banner') || fallbackArt(game.title));
  return hero;
}

function screenshots(game) {
  const shots = bySortOrder(game.game_images).filter((row) => row.image_type === 'screenshot');
  return el('div', { className: 'shots' }, shots.map((row) => {
    const picture = el('img', { attributes: { loading: 'lazy', alt: row.alt_text || `Capture de ${game.title ?? ''}` } });
    showPicture(picture, url(row.public_url || row.url || row.storage_path), game.title);
    return picture;
  }));
}

function videos(game) {
  const rows = Array.isArray(game.game_videos) ? game.game_videos : [];
  return rows.map((video) => {
    const player = el('video', { attributes: { controls: true, preload: 'metadata', playsinline: true } });
    const source = url(video?.storage_path, 'game-videos');
    if (source) player.src = source;
    return el('div', { className: 'game-video' }, [player]);
  });
}

function favouriteLabel(id) {
  return isFavorite(id) ? '◆ Retirer des favoris' : '◇ Ajouter aux favoris';
}

function actions(game) {
  const studio = el('button', { className: 'btn ghost small', text: 'Voir le studio →', attributes: { type: 'button' } });
  studio.addEventListener('click', () => open('studio', { id: game.developer_id }));
  const list = [studio];
  const hasBuild = typeof game.build_path === 'string' && game.build_path !== '';
  const download = webAddress(game.download_url);
  if (hasBuild) list.push(installControl(game, 'Installer le jeu ↓'));
  else if (!download) list.push(el('p', { className: 'hint', text: 'Installation en attente : le studio doit ajouter un build Windows ZIP.' }));
  const website = webLink('Site officiel ↗', game.website_url);
  if (website) list.push(website);
  const downloadLink = webLink('Télécharger le jeu ↓', download, { className: 'btn primary small', rel: 'noopener noreferrer' });
  if (downloadLink) {
    downloadLink.addEventListener('click', () => trackGameEvent(game.id, 'download'));
    list.push(downloadLink);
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

// Fills the page with the game `id` of the catalogue; a game it does not hold shows nothing.
function openGame({ id }) {
  const game = state.games.find((g) => String(g.id) === String(id));
  if (!game) return false;
  countView(game.id);
  const content = $('gameContent');
  content.replaceChildren(
    banner(game),
    el('div', { className: 'detailcols' }, [
      el('div', { className: 'panel' }, [
        el('h3', { text: 'À propos du jeu' }),
        el('p', { className: 'sub', text: game.description || 'Description à venir.' }),
        screenshots(game),
        ...videos(game),
      ]),
      el('aside', { className: 'panel' }, [
        el('h3', { text: 'Informations' }),
        el('p', { className: 'sub', text: `${creatorName(game)} · ${game.genre || 'Indépendant'}` }),
        ...informationLines(game),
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
