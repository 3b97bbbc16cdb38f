// The library page: the games installed on this computer, read through the native bridge, each with
// its play time, whether it runs, why it failed to start, and the update its current release
// offers; updates run one after another.
import { nativeBridge } from '../bridge.js';
import { countOf } from '../lib/catalog-view.js';
import { activityLine, installState, libraryOrder, versionChange } from '../lib/play.js';
import { sizeText } from '../lib/releases.js';
import { errorText } from '../lib/text.js';
import { showPicture } from '../media/index.js';
import { installGame, installProgress } from '../parts/install.js';
import {
  activity, failureActions, isRunning, launchGame, onInstalledChange, readInstalled, startFailures,
} from '../parts/installed.js';
import { $, el, empty } from '../shell/dom.js';
import { toast } from '../shell/toast.js';
import { firstCatalogue, state } from '../state.js';

let order = 'installed';
let updatingAll = false;
// Whether the list on the page is the registry's (not a read error or the browser's block).
let listed = false;

// The catalogue's record of an installed game; null when the catalogue does not hold it.
const gameOf = (entry) => state.games.find((game) => String(game.id) === String(entry.game_id ?? '')) ?? null;

const stateOf = (entry) => installState(entry, gameOf(entry));

// The installed games whose current release is another version, with their records.
function outdated() {
  return state.installedGames.map((entry) => ({ entry, game: gameOf(entry), installed: stateOf(entry) }))
    .filter(({ game, installed }) => game && installed.outdated);
}

// `key` names the button among the library's (its game and action), so that the focus stays on
// it when the list is drawn again.
function button(text, className, label, onClick, key) {
  const element = el('button', { className: `btn ${className} small`, text, attributes: { type: 'button', 'aria-label': label, 'data-library-action': key } });
  element.addEventListener('click', () => onClick(element));
  return element;
}

function failureBlock(entry) {
  const explanation = startFailures.get(entry.slug);
  if (!explanation) return [];
  const actions = failureActions(entry).map(({ label, run }) => button(label, 'ghost', label, () => run(), `${entry.slug}:${label}`));
  return [el('div', { className: 'start-failure', attributes: { role: 'alert' } }, [
    el('p', { text: explanation }),
    el('div', { className: 'start-failure-actions' }, actions),
  ])];
}

function libraryCard(entry) {
  const picture = el('img', { attributes: { alt: '', loading: 'lazy' } });
  showPicture(picture, entry.cover_url, entry.title);
  const title = entry.title ?? '';
  const running = isRunning(entry.slug);
  const installed = stateOf(entry);
  const game = gameOf(entry);
  const update = game && installed.outdated;
  // Named after their game, so that a list of them is told apart without its pictures.
  const play = button('▶ Jouer', update ? 'ghost' : 'primary', `Jouer à ${title}`, (b) => whileAnswering(b, () => launchGame(entry)), `${entry.slug}:play`);
  const remove = button('Désinstaller', 'ghost', `Désinstaller ${title}`, (b) => whileAnswering(b, () => uninstall(entry)), `${entry.slug}:remove`);
  // A running game cannot lose its files.
  remove.disabled = running;
  const actions = [play, remove];
  if (update) {
    const updateButton = button('↻ Mettre à jour', 'primary', `Mettre à jour ${title}`, (b) => whileAnswering(b, () => installGame(game)), `${entry.slug}:update`);
    updateButton.disabled = running;
    actions.unshift(updateButton);
  }
  const line = activityLine(activity.get(entry.slug));
  return el('article', { className: 'library-card' }, [
    picture,
    el('div', { className: 'cardbody' }, [
      el('div', { className: 'library-title' }, [
        el('h3', { text: title }),
        ...(running ? [el('span', { className: 'badge running', text: 'En cours' })] : []),
      ]),
      el('p', { className: 'muted', text: `Version ${entry.version || '—'} · Installé` }),
      ...(update ? [el('p', { className: 'update-line', text: `Mise à jour disponible : ${versionChange(installed)}` })] : []),
      ...(line ? [el('p', { className: 'muted play-time', text: line })] : []),
      ...failureBlock(entry),
      el('div', { className: 'library-actions' }, actions),
      installProgress(entry),
    ]),
  ]);
}

// Keeps `element` disabled until `call` has answered, so that a command is never sent twice.
async function whileAnswering(element, call) {
  element.disabled = true;
  try {
    await call();
  } finally {
    element.disabled = false;
  }
}

// Whether to keep what the game created in its folder: null when it created nothing, or when the
// native side cannot tell (an older one, which uninstalls as it always did).
async function keepPlayerFiles(entry) {
  let found;
  try {
    found = await nativeBridge().invoke('player_files', { slug: entry.slug });
  } catch (failure) {
    console.warn('Fichiers du joueur inconnus', errorText(failure));
    return null;
  }
  if (!(Number(found?.files) > 0)) return null;
  return window.confirm(`Conserver vos sauvegardes et réglages (${sizeText(found.bytes)}) ?`);
}

async function uninstall(entry) {
  if (!window.confirm(`Désinstaller ${entry.title} ?`)) return;
  const keep = await keepPlayerFiles(entry);
  const args = keep === null ? { slug: entry.slug } : { slug: entry.slug, keepPlayerFiles: keep };
  try {
    await nativeBridge().invoke('uninstall_game', args);
  } catch (failure) {
    toast(errorText(failure));
    return;
  }
  await refreshLibrary();
}

// Updates every game that has one, one after another, each with its progress on its card.
async function updateAll() {
  if (updatingAll) return;
  updatingAll = true;
  paintTools();
  try {
    for (const { entry } of outdated()) {
      // The list is read again after each update: take the record as it is now.
      const game = gameOf(entry);
      if (game && stateOf(entry).outdated && !isRunning(entry.slug)) await installGame(game);
    }
  } finally {
    updatingAll = false;
    paintTools();
  }
}

function paintTools() {
  const all = $('libraryUpdateAll');
  if (!all) return;
  const count = listed ? outdated().length : 0;
  all.classList.toggle('hidden', count === 0 && !updatingAll);
  all.disabled = updatingAll;
  all.textContent = updatingAll ? 'Mises à jour en cours…' : `Tout mettre à jour (${count})`;
}

// Draws the list as last read, in the chosen order.
function render() {
  const grid = $('libraryGames');
  if (!grid || !listed) return;
  $('libraryCount').textContent = countOf(state.installedGames.length, 'installé');
  const entries = libraryOrder(state.installedGames, activity, order);
  const focused = grid.contains(document.activeElement) ? document.activeElement.dataset.libraryAction : undefined;
  grid.replaceChildren(...(entries.length
    ? entries.map(libraryCard)
    : [empty('Aucun jeu installé pour le moment. Découvrez le catalogue et installez votre premier jeu.')]));
  if (focused) [...grid.querySelectorAll('[data-library-action]')].find((b) => b.dataset.libraryAction === focused)?.focus();
  paintTools();
}

async function refreshLibrary() {
  const grid = $('libraryGames');
  if (!grid) return;
  if (!nativeBridge()) {
    grid.replaceChildren(empty('La bibliothèque locale nécessite l’application Windows Kivora Desktop. Installez la version bureau pour gérer vos jeux et leurs raccourcis.'));
    $('libraryCount').textContent = 'Application bureau requise';
    $('librarySort').classList.add('hidden');
    return;
  }
  try {
    listed = true;
    await readInstalled();
  } catch (failure) {
    console.error(failure);
    listed = false;
    grid.replaceChildren(empty(`Impossible de lire la bibliothèque locale : ${errorText(failure)}`));
    paintTools();
  }
}

export default {
  page: 'library',
  load: refreshLibrary,
  attach() {
    $('libraryRefresh').addEventListener('click', () => refreshLibrary());
    $('libraryUpdateAll').addEventListener('click', () => updateAll());
    $('librarySort').addEventListener('change', (event) => {
      order = event.target.value;
      render();
    });
    onInstalledChange(render);
    // The versions to update to come with the catalogue.
    firstCatalogue().then(render);
  },
};
