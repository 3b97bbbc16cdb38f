// The library page: the games installed on this computer, read through the native bridge.
import { nativeBridge } from '../bridge.js';
import { countOf } from '../lib/catalog-view.js';
import { errorText } from '../lib/text.js';
import { trackGameEvent } from '../media/events.js';
import { showPicture } from '../media/index.js';
import { installProgress } from '../parts/install.js';
import { $, el, empty } from '../shell/dom.js';
import { toast } from '../shell/toast.js';
import { state } from '../state.js';

function libraryCard(game) {
  const picture = el('img', { attributes: { alt: '', loading: 'lazy' } });
  showPicture(picture, game.cover_url, game.title);
  // Named after their game, so that a list of them is told apart without its pictures.
  const play = el('button', { className: 'btn primary small', text: '▶ Jouer', attributes: { type: 'button', 'aria-label': `Jouer à ${game.title ?? ''}` } });
  const remove = el('button', { className: 'btn ghost small', text: 'Désinstaller', attributes: { type: 'button', 'aria-label': `Désinstaller ${game.title ?? ''}` } });
  play.addEventListener('click', () => whileAnswering(play, () => launch(game)));
  remove.addEventListener('click', () => whileAnswering(remove, () => uninstall(game)));
  return el('article', { className: 'library-card' }, [
    picture,
    el('div', { className: 'cardbody' }, [
      el('h3', { text: game.title }),
      el('p', { className: 'muted', text: `Version ${game.version || '—'} · Installé` }),
      el('div', { className: 'library-actions' }, [play, remove]),
      installProgress(game),
    ]),
  ]);
}

// Keeps `button` disabled until `call` has answered, so that a command is never sent twice.
async function whileAnswering(button, call) {
  button.disabled = true;
  try {
    await call();
  } finally {
    button.disabled = false;
  }
}

async function launch(game) {
  try {
    await nativeBridge().invoke('launch_game', { slug: game.slug });
    trackGameEvent(game.game_id, 'play');
  } catch (failure) {
    toast(errorText(failure));
  }
}

async function uninstall(game) {
  if (!window.confirm(`Désinstaller ${game.title} ?`)) return;
  try {
    await nativeBridge().invoke('uninstall_game', { slug: game.slug });
  } catch (failure) {
    toast(errorText(failure));
    return;
  }
  await refreshLibrary();
}

async function refreshLibrary() {
  const grid = $('libraryGames');
  if (!grid) return;
  const bridge = nativeBridge();
  if (!bridge) {
    grid.replaceChildren(empty('La bibliothèque locale nécessite l’application Windows Kivora Desktop. Installez la version bureau pour gérer vos jeux et leurs raccourcis.'));
    $('libraryCount').textContent = 'Application bureau requise';
    return;
  }
  try {
    const games = await bridge.invoke('list_installed_games');
    state.installedGames = Array.isArray(games) ? games : [];
  } catch (failure) {
    console.error(failure);
    grid.replaceChildren(empty(`Impossible de lire la bibliothèque locale : ${errorText(failure)}`));
    return;
  }
  $('libraryCount').textContent = countOf(state.installedGames.length, 'installé');
  grid.replaceChildren(...(state.installedGames.length
    ? state.installedGames.map(libraryCard)
    : [empty('Aucun jeu installé pour le moment. Découvrez le catalogue et installez votre premier jeu.')]));
}

export default {
  page: 'library',
  load: refreshLibrary,
  attach() {
    $('libraryRefresh').addEventListener('click', () => refreshLibrary());
  },
};
