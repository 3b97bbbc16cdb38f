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

// The library's cards by slug: each card stays the same element while its game is installed and
// is painted again in place on every change (its buttons stay where a pointer or the focus is).
const cards = new Map();

function button(text, label, onClick) {
  const element = el('button', { className: 'btn ghost small', text, attributes: { type: 'button', 'aria-label': label } });
  element.addEventListener('click', async () => {
    // Disabled until its command has answered, so that a command is never sent twice.
    element.kivoraAnswering = true;
    element.disabled = true;
    try {
      await onClick();
    } finally {
      element.kivoraAnswering = false;
      element.disabled = Boolean(element.kivoraBlocked);
    }
  });
  return element;
}

// Enabled unless answering or `blocked` (the game runs).
function block(element, blocked) {
  element.kivoraBlocked = blocked;
  const disabled = blocked || Boolean(element.kivoraAnswering);
  if (element.disabled !== disabled) element.disabled = disabled;
}

// Puts the `shown` ones of `nodes` into `parent` in their order, moving only what is out of place.
function arrange(parent, nodes) {
  let previous = null;
  for (const [node, shown] of nodes) {
    if (!shown) {
      node.remove();
      continue;
    }
    const wanted = previous ? previous.nextSibling : parent.firstChild;
    if (node !== wanted) parent.insertBefore(node, wanted);
    previous = node;
  }
}

function setText(element, text) {
  if (element.textContent !== text) element.textContent = text;
}

function libraryCard(entry) {
  const card = { entry, failure: null };
  const title = () => card.entry.title ?? '';
  card.picture = el('img', { attributes: { alt: '', loading: 'lazy' } });
  showPicture(card.picture, entry.cover_url, entry.title);
  card.heading = el('h3');
  card.badge = el('span', { className: 'badge running', text: 'En cours' });
  card.titleRow = el('div', { className: 'library-title' });
  card.version = el('p', { className: 'muted' });
  card.updateLine = el('p', { className: 'update-line' });
  card.playTime = el('p', { className: 'muted play-time' });
  card.failureBlock = el('div', { className: 'start-failure', attributes: { role: 'alert' } });
  card.update = button('↻ Mettre à jour', '', () => {
    const game = gameOf(card.entry);
    return game ? installGame(game) : null;
  });
  card.play = button('▶ Jouer', '', () => launchGame(card.entry));
  card.remove = button('Désinstaller', '', () => uninstall(card.entry));
  card.update.classList.replace('ghost', 'primary');
  card.actions = el('div', { className: 'library-actions' });
  card.body = el('div', { className: 'cardbody' });
  card.element = el('article', { className: 'library-card' }, [card.picture, card.body]);
  card.progress = installProgress(entry);
  paintCard(card, entry);
  return card;
}

function paintFailure(card) {
  const explanation = startFailures.get(card.entry.slug) ?? null;
  if (explanation === card.failure) return;
  card.failure = explanation;
  if (!explanation) return;
  const actions = failureActions(card.entry).map(({ label, run }) => button(label, label, run));
  card.failureBlock.replaceChildren(el('p', { text: explanation }), el('div', { className: 'start-failure-actions' }, actions));
}

function paintCard(card, entry) {
  card.entry = entry;
  const title = entry.title ?? '';
  const running = isRunning(entry.slug);
  const installed = stateOf(entry);
  const update = Boolean(gameOf(entry)) && installed.outdated;
  const line = activityLine(activity.get(entry.slug));
  setText(card.heading, title);
  setText(card.version, `Version ${entry.version || '—'} · Installé`);
  if (update) setText(card.updateLine, `Mise à jour disponible : ${versionChange(installed)}`);
  setText(card.playTime, line);
  paintFailure(card);
  // Named after their game, so that a list of them is told apart without its pictures.
  card.play.setAttribute('aria-label', `Jouer à ${title}`);
  card.remove.setAttribute('aria-label', `Désinstaller ${title}`);
  card.update.setAttribute('aria-label', `Mettre à jour ${title}`);
  card.play.classList.toggle('primary', !update);
  card.play.classList.toggle('ghost', update);
  // A running game can be neither removed nor updated.
  block(card.remove, running);
  block(card.update, running);
  arrange(card.titleRow, [[card.heading, true], [card.badge, running]]);
  arrange(card.actions, [[card.update, update], [card.play, true], [card.remove, true]]);
  arrange(card.body, [[card.titleRow, true], [card.version, true], [card.updateLine, update], [card.playTime, line !== ''],
    [card.failureBlock, card.failure !== null], [card.actions, true], [card.progress, true]]);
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
  const slugs = new Set(entries.map((entry) => entry.slug));
  for (const slug of cards.keys()) if (!slugs.has(slug)) cards.delete(slug);
  const shown = entries.map((entry) => {
    const card = cards.get(entry.slug);
    if (!card) {
      const created = libraryCard(entry);
      cards.set(entry.slug, created);
      return created.element;
    }
    paintCard(card, entry);
    return card.element;
  });
  if (!shown.length) {
    grid.replaceChildren(empty('Aucun jeu installé pour le moment. Découvrez le catalogue et installez votre premier jeu.'));
  } else {
    // Left alone when in place, so that the focus and a pointer on a card stay where they are.
    if (grid.querySelector('.empty')) grid.replaceChildren();
    arrange(grid, shown.map((element) => [element, true]));
    for (const stray of [...grid.children].slice(shown.length)) stray.remove();
  }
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
