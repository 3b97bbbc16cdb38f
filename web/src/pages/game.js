// The game page: one approved game of the catalogue in full, built from its record in `state.games`.
import { bySortOrder, creatorName, detailsLine } from '../lib/catalog-view.js';
import { webAddress } from '../lib/links.js';
import { countView, trackGameEvent } from '../media/events.js';
import { fallbackArt, gameImage, showPicture, url } from '../media/index.js';
import { isFavorite, toggleFavorite } from '../parts/favorites.js';
import { installControl } from '../parts/install.js';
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
        el('p', { className: 'muted', text: detailsLine(game) }),
        ...actions(game),
      ]),
    ]),
  );
  return true;
}

export default {
  page: 'game',
  open: openGame,
};
