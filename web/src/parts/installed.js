// The games installed on this computer as the page knows them: the registry's entries
// (`state.installedGames`), each game's play time and running state, and why a game just failed
// to start. Read at start and after every install, update and uninstall; what shows them repaints
// on each change (`onInstalledChange`). Launching lives here too, shared by the library, the cards
// and the game page.
import { nativeBridge } from '../bridge.js';
import { errorText } from '../lib/text.js';
import { trackGameEvent } from '../media/events.js';
import { toast } from '../shell/toast.js';
import { state } from '../state.js';

// slug → { seconds_played, last_played_at, running }, from game_activity.
export const activity = new Map();
// slug → the explanation of its last launch, when the game failed to start; gone at the next one.
export const startFailures = new Map();
const listeners = new Set();

export function onInstalledChange(listener) {
  listeners.add(listener);
}

function changed() {
  for (const listener of listeners) listener();
}

export const isRunning = (slug) => activity.get(slug)?.running === true;

// Play time and running state; a native side without them (older) leaves them unknown.
async function readActivity() {
  const bridge = nativeBridge();
  if (!bridge) return;
  try {
    const list = await bridge.invoke('game_activity');
    activity.clear();
    for (const item of Array.isArray(list) ? list : []) {
      if (typeof item?.slug === 'string') activity.set(item.slug, item);
    }
  } catch (failure) {
    console.warn('Temps de jeu indisponible', errorText(failure));
  }
}

// Reads the registry and the activity; rejects with the registry's failure (the list then stays
// as it was). Without the bridge there is nothing to read.
export async function readInstalled() {
  const bridge = nativeBridge();
  if (!bridge) return;
  const games = await bridge.invoke('list_installed_games');
  state.installedGames = Array.isArray(games) ? games : [];
  await readActivity();
  changed();
}

export async function openGameFolder(slug) {
  try {
    await nativeBridge().invoke('open_game_folder', { slug });
  } catch (failure) {
    toast(errorText(failure));
  }
}

// Starts the installed game `entry`; its failure to start is told by the native side later.
export async function launchGame(entry) {
  startFailures.delete(entry.slug);
  try {
    await nativeBridge().invoke('launch_game', { slug: entry.slug });
  } catch (failure) {
    toast(errorText(failure));
    changed();
    return;
  }
  trackGameEvent(entry.game_id, 'play');
  // The launch has answered: its button is free again while the running state is read.
  readActivity().then(changed).catch((failure) => console.error(failure));
}

// The actions offered beside a start failure.
export function failureActions(entry) {
  return [
    { label: 'Ouvrir le dossier du jeu', run: () => openGameFolder(entry.slug) },
    { label: 'Réessayer', run: () => launchGame(entry) },
  ];
}

async function onGameExited(detail) {
  const slug = detail?.slug;
  if (typeof slug !== 'string') return;
  const entry = state.installedGames.find((item) => item.slug === slug) ?? { slug, title: '', game_id: '' };
  if (typeof detail.explanation === 'string' && detail.explanation !== '') {
    startFailures.set(slug, detail.explanation);
    toast(entry.title ? `${entry.title} : ${detail.explanation}` : detail.explanation, failureActions(entry));
  }
  await readActivity();
  changed();
}

// Listens to the ends of launched games, then reads what is installed.
export function attachInstalled() {
  const bridge = nativeBridge();
  if (!bridge) return;
  if (typeof bridge.on === 'function') bridge.on('game-exited', (detail) => onGameExited(detail).catch((failure) => console.error(failure)));
  readInstalled().catch((failure) => console.error(failure));
}
