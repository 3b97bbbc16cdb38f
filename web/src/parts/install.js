// The install flow: a signed address for the game's build, then install_game through the bridge.
// One installation per game at a time: every install button of a game being installed (cards and
// game pages built meanwhile included) and its library card show the installation's progress,
// with "Annuler" beside it, until the command answers. A game already installed shows "▶ Jouer" on
// the same button, or "↻ Mettre à jour" with "1.0 → 1.1" when its current release is another
// version: an update is an installation of the installed game.
import { nativeBridge } from '../bridge.js';
import { installArguments, installSlug, progressText } from '../lib/install.js';
import { installState, installedEntry, versionChange } from '../lib/play.js';
import { addressOf } from '../lib/routes.js';
import { errorText } from '../lib/text.js';
import { trackGameEvent } from '../media/events.js';
import { gameImage } from '../media/index.js';
import { db } from '../session/client.js';
import { announce } from '../shell/announcer.js';
import { el } from '../shell/dom.js';
import { open } from '../shell/navigation.js';
import { toast } from '../shell/toast.js';
import { state } from '../state.js';
import { completeGame } from './game-details.js';
import { launchGame, onInstalledChange, readInstalled } from './installed.js';

// The native side's own text for a cancelled installation; the page uses it when the installation
// is cancelled before the native side was called.
const CANCELLED = 'Installation annulée.';
const SIGNED_ADDRESS_SECONDS = 3600;

// Installations under way, by game id as text: { slug, progress, cancelled, started, cancellable }.
const underWay = new Map();
// The game id of each slug under installation, for the progress events.
const gameOfSlug = new Map();

const keyOf = (game) => String(game.id);
const hasBuild = (game) => typeof game.build_path === 'string' && game.build_path !== '';

function cancelButton(key) {
  const button = el('button', { className: 'btn ghost small install-cancel', text: 'Annuler', attributes: { type: 'button' } });
  button.addEventListener('click', (event) => {
    event.stopPropagation();
    cancelInstall(key);
  });
  return button;
}

// What the game's installation on this computer offers: `play`, `update` (with `installed`),
// else `install`.
function offer(game) {
  const installed = installState(installedEntry(game, state.installedGames), game);
  if (!installed) return { mode: 'install', installed };
  return { mode: installed.outdated ? 'update' : 'play', installed };
}

function idleText(control, { mode }) {
  if (mode === 'play') return '▶ Jouer';
  if (mode === 'update') return '↻ Mettre à jour';
  return control.installed ? 'Installé' : control.idleText;
}

// The "1.0 → 1.1" beside an update button, shown while an update is offered.
function paintVersions(control, change) {
  if (change && !control.versions) control.versions = el('span', { className: 'update-versions' });
  if (change) {
    if (control.versions.textContent !== change) control.versions.textContent = change;
    if (control.versions.parentNode !== control.slot) control.slot.append(control.versions);
  } else {
    control.versions?.remove();
  }
}

function paintButton(button, job) {
  const control = button.kivoraInstall;
  const now = offer(control.game);
  control.offer = now;
  const text = job ? progressText(job.progress, job.update) : idleText(control, now);
  paintVersions(control, !job && now.mode === 'update' ? versionChange(now.installed) : '');
  // Unchanged buttons are left alone: a catalogue rendering renews thousands of them.
  if (button.disabled !== Boolean(job)) button.disabled = Boolean(job);
  if (button.textContent !== text) button.textContent = text;
  const showCancel = Boolean(job?.cancellable && !job.cancelled);
  if (showCancel && !control.cancel) control.cancel = cancelButton(button.dataset.installGame);
  if (showCancel && control.cancel.parentNode !== control.slot) control.slot.append(control.cancel);
  if (!showCancel) control.cancel?.remove();
}

function paintProgress(line, job) {
  line.classList.toggle('hidden', !job);
  line.kivoraInstall.text.textContent = job ? progressText(job.progress, job.update) : '';
  line.kivoraInstall.cancel.classList.toggle('hidden', !(job?.cancellable && !job.cancelled));
}

function paintElement(element) {
  const job = underWay.get(element.dataset.installGame);
  if (element.kivoraInstall?.kind === 'button' && element.kivoraInstall.launching) return;
  if (element.kivoraInstall?.kind === 'button') paintButton(element, job);
  else if (element.kivoraInstall?.kind === 'progress') paintProgress(element, job);
}

// Repaints every element of the page that shows the installation of game `key`.
function paint(key) {
  for (const element of document.querySelectorAll(`[data-install-game="${CSS.escape(key)}"]`)) paintElement(element);
}

function paintAll() {
  for (const element of document.querySelectorAll('[data-install-game]')) paintElement(element);
}

// "▶ Jouer" on a card or a game page: the button waits for the launch's answer.
async function play(button, entry) {
  const control = button.kivoraInstall;
  control.launching = true;
  button.disabled = true;
  try {
    await launchGame(entry);
  } finally {
    control.launching = false;
    paintElement(button);
  }
}

// The install button of `game` (`idleText` while the game is not being installed), in a box that
// takes no room of its own and also holds "Annuler" during an installation.
export function installControl(game, idleText) {
  const button = el('button', {
    className: 'btn primary small',
    attributes: { type: 'button', 'data-install-game': keyOf(game) },
  });
  const slot = el('span', { className: 'install-control' }, [button]);
  button.kivoraInstall = { kind: 'button', game, idleText, installed: false, slot, cancel: null, versions: null, offer: null, launching: false };
  button.addEventListener('click', (event) => {
    event.stopPropagation();
    const control = button.kivoraInstall;
    if (control.offer?.mode === 'play') play(button, control.offer.installed.entry);
    else installGame(control.game, button);
  });
  paintButton(button, underWay.get(keyOf(game)));
  return slot;
}

// A button shown again by a new rendering: its game record as now loaded, its own text again
// unless an installation runs.
export function renewInstallControl(slot, game) {
  const button = slot.firstElementChild;
  button.kivoraInstall.game = game;
  button.kivoraInstall.installed = false;
  paintElement(button);
}

// The progress line of a library entry, hidden while its game is not being installed.
export function installProgress(entry) {
  const key = String(entry.game_id ?? '');
  const text = el('span', { className: 'muted' });
  const cancel = cancelButton(key);
  const line = el('div', { className: 'install-progress hidden', attributes: { 'data-install-game': key } }, [text, cancel]);
  line.kivoraInstall = { kind: 'progress', text, cancel };
  paintProgress(line, underWay.get(key));
  return line;
}

function cancelInstall(key) {
  const job = underWay.get(key);
  if (!job || job.cancelled) return;
  job.cancelled = true;
  paint(key);
  // Before the native side has the installation, the flow stops by itself once its address comes.
  if (job.started) {
    Promise.resolve(nativeBridge()?.invoke('cancel_install', { slug: job.slug })).catch((failure) => console.error(failure));
  }
}

// Says how an installation goes at each phase and each quarter, not at every event.
function announceProgress(job) {
  const { phase, percent } = job.progress ?? {};
  const step = `${phase}:${typeof percent === 'number' ? Math.floor(percent / 25) : ''}`;
  if (step === job.announced) return;
  job.announced = step;
  announce(`${job.title} : ${progressText(job.progress)}`);
}

function onProgress(detail) {
  const key = gameOfSlug.get(detail?.slug);
  const job = underWay.get(key);
  if (!job) return;
  job.progress = { phase: detail.phase, done: detail.done, total: detail.total, percent: detail.percent };
  paint(key);
  announceProgress(job);
}

function finish(key, slug) {
  underWay.delete(key);
  gameOfSlug.delete(slug);
  paint(key);
}

// The manifest text of the game's current release, which the native side checks against its
// digest; null when there is none or it cannot be read (the installation goes on without it).
async function releaseManifest(game) {
  if (!game.current_release_id || !game.manifest_sha256) return null;
  const { data, error } = await db.from('game_releases').select('manifest').eq('id', game.current_release_id).maybeSingle();
  if (error) console.warn('Manifeste indisponible', error.message);
  return typeof data?.manifest === 'string' ? data.manifest : null;
}

// Installs `game`, or updates it when it is installed; answers whether it succeeded.
export async function installGame(game, button) {
  if (!state.session) {
    toast('Connectez-vous pour installer un jeu.');
    // Signed in, the player comes back to the game's page.
    open('auth', { retour: addressOf('game', { slug: game.slug, id: game.id }).slice(1) });
    return false;
  }
  if (!hasBuild(game)) {
    toast('Aucun build Windows n’est disponible pour ce jeu.');
    return false;
  }
  const bridge = nativeBridge();
  if (!bridge) {
    toast('L’installation automatique et le raccourci Bureau nécessitent l’application Windows Kivora Desktop.');
    return false;
  }
  const key = keyOf(game);
  if (underWay.has(key)) return false;
  const installed = installedEntry(game, state.installedGames);
  // An installed game is updated under the slug it was installed with.
  const slug = installed ? String(installed.slug) : installSlug(game);
  const job = { slug, title: String(game.title ?? ''), progress: null, announced: null, cancelled: false, started: false,
    cancellable: typeof bridge.on === 'function', update: Boolean(installed) };
  underWay.set(key, job);
  gameOfSlug.set(slug, key);
  if (button?.kivoraInstall) button.kivoraInstall.installed = false;
  paint(key);
  announceProgress(job);
  try {
    // A game listed by the catalogue, not yet opened: its build's digest, program and release.
    if (!(await completeGame(game))) throw new Error('la fiche du jeu n’a pas pu être lue');
    const { data, error } = await db.storage.from('game-builds').createSignedUrl(game.build_path, SIGNED_ADDRESS_SECONDS);
    if (error) throw error;
    const manifest = await releaseManifest(game);
    if (job.cancelled) throw CANCELLED;
    job.started = true;
    await bridge.invoke('install_game', { ...installArguments(game, data?.signedUrl, gameImage(game, 'cover'), manifest), slug });
  } catch (failure) {
    console.error(failure);
    toast(`${job.update ? 'Mise à jour impossible' : 'Installation impossible'} : ${errorText(failure)}`);
    finish(key, slug);
    await readInstalledQuietly();
    return false;
  }
  trackGameEvent(game.id, 'install');
  if (button?.kivoraInstall) button.kivoraInstall.installed = true;
  await readInstalledQuietly();
  finish(key, slug);
  if (job.update) {
    toast(`Mise à jour terminée : ${job.title} ${game.version || '1.0'}.`);
    return true;
  }
  toast('Installation terminée ! Raccourci Bureau créé.');
  open('library');
  return true;
}

// The installed games after a change; a registry that cannot be read is the library's to say.
async function readInstalledQuietly() {
  try {
    await readInstalled();
  } catch (failure) {
    console.error(failure);
  }
}

// Shows the native side's progress events on the controls of the games being installed.
export function attachInstallProgress() {
  const bridge = nativeBridge();
  if (typeof bridge?.on === 'function') bridge.on('install-progress', onProgress);
  onInstalledChange(paintAll);
}
