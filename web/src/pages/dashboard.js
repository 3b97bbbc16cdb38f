// The creator dashboard: counters, and one row per game of the account with its usage counts, its
// moderation state, the version players get and the state of its latest release. A live game
// offers "Publier une mise à jour" (the form under the list) or, while one waits, withdrawing it.
import { badgeClass, countEvents, countRecentEvents, dashboardLine, recentLine, statusLabel } from '../lib/games.js';
import { addressOf } from '../lib/routes.js';
import { dashboardReleaseLine, releaseAction, versionProblem } from '../lib/releases.js';
import { BUILD_LIMIT, CHECKING_BUILD, SUBMIT_BUSY, objectName } from '../lib/submission.js';
import { NO_PROGRAM, attachBuildChooser } from '../parts/build-chooser.js';
import { db } from '../session/client.js';
import { readAll, readAllIn } from '../session/read-all.js';
import { refresh } from '../session/session.js';
import { $, el, empty } from '../shell/dom.js';
import { open } from '../shell/navigation.js';
import { toast } from '../shell/toast.js';
import { state } from '../state.js';
import { putLargeBuild } from '../uploads/put.js';

const RELEASE_COLUMNS = 'id,game_id,version,status,rejection_reason,created_at';
const RELEASE_IDLE = 'Envoyer la mise à jour →';

// The game the update form is open for: { game, versions } (the versions it has shipped or sent).
let updating = null;
let buildChooser = null;

// The counts of every game's events, all time and of the last 7 and 30 days: { totals, recent }.
async function eventCounts(games) {
  if (!games.length) return { totals: new Map(), recent: new Map() };
  // A hundred games a request: every id in one filter would make the request too long for the
  // servers past several hundred games.
  const ids = games.map((game) => game.id);
  const { data, error } = await readAllIn(ids, (part) => db.from('game_events').select('game_id,event_type,created_at').in('game_id', part).order('id'));
  if (error) console.warn('Statistiques indisponibles', error.message);
  const rows = error ? [] : data;
  return { totals: countEvents(rows), recent: countRecentEvents(rows) };
}

// The releases of each game, newest first; none when they cannot be read.
async function releasesByGame(games) {
  const byGame = new Map(games.map((game) => [String(game.id), []]));
  if (!games.length) return byGame;
  const { data, error } = await readAllIn(games.map((game) => game.id), (ids) => db.from('game_releases')
    .select(RELEASE_COLUMNS).in('game_id', ids).order('created_at', { ascending: false }).order('id'));
  if (error) console.warn('Versions indisponibles', error.message);
  for (const release of error ? [] : data) byGame.get(String(release.game_id))?.push(release);
  return byGame;
}

function actionButton(game, releases) {
  const action = releaseAction(game, releases);
  if (action === 'publish') {
    const button = el('button', { className: 'btn ghost small', text: 'Publier une mise à jour', attributes: { type: 'button' } });
    button.addEventListener('click', () => openReleaseForm(game, releases));
    return button;
  }
  if (action === 'withdraw') {
    const waiting = releases.find((release) => release.status === 'pending');
    const button = el('button', { className: 'btn danger small', text: 'Retirer la mise à jour', attributes: { type: 'button' } });
    button.addEventListener('click', () => withdraw(waiting, button));
    return button;
  }
  return null;
}

// A row's title opens the game: its public page once published, as players see it, else the
// page of the project with its state and what the creator can do with it.
function titleLink(game) {
  const address = game.status === 'approved' ? addressOf('game', { slug: game.slug || game.id }) : addressOf('project', { id: game.id });
  return el('a', { className: 'dashboard-title', attributes: { href: address } }, [el('b', { text: game.title })]);
}

function gameRow(game, counts, recent, releases) {
  const releaseLine = dashboardReleaseLine(game, releases);
  const action = actionButton(game, releases);
  return el('div', { className: 'rowitem' }, [
    el('div', { className: 'dashboard-game' }, [
      titleLink(game),
      el('small', { text: dashboardLine(game, counts) }),
      el('small', { className: 'recent-line', text: recentLine(recent) }),
      ...(releaseLine ? [el('small', { className: 'release-line', text: releaseLine })] : []),
    ]),
    el('div', { className: 'dashboard-actions' }, [
      ...(action ? [action] : []),
      el('span', { className: badgeClass(game.status), text: statusLabel(game.status) }),
    ]),
  ]);
}

async function loadDashboard() {
  if (!state.session) {
    open('auth', { retour: '/espace' });
    return;
  }
  await refresh();
  const session = state.session;
  if (!session) {
    open('auth', { retour: '/espace' });
    return;
  }
  $('welcome').textContent = `Bienvenue ${state.profile?.display_name || session.user.email}. Retrouvez ici vos projets et leurs statuts.`;
  const { data, error } = await readAll(() => db.from('games').select('*').eq('developer_id', session.user.id)
    .order('created_at', { ascending: false }).order('id'));
  if (error) {
    toast(error.message);
    return;
  }
  const games = data ?? [];
  $('myCount').textContent = String(games.length);
  $('pendingCount').textContent = String(games.filter((game) => game.status === 'pending').length);
  $('publishedCount').textContent = String(games.filter((game) => game.status === 'approved').length);
  const [counts, releases] = await Promise.all([eventCounts(games), releasesByGame(games)]);
  $('myGames').replaceChildren(...(games.length
    ? games.map((game) => gameRow(game, counts.totals.get(String(game.id)), counts.recent.get(String(game.id)), releases.get(String(game.id))))
    : [empty('Vous n’avez pas encore soumis de jeu.')]));
}

function closeReleaseForm() {
  updating = null;
  $('releaseForm').reset();
  buildChooser.reset();
  $('releasePanel').classList.add('hidden');
}

function openReleaseForm(game, releases) {
  closeReleaseForm();
  updating = { game, versions: releases.map((release) => release.version) };
  const current = releases.find((release) => release.status === 'approved');
  $('releaseTitle').textContent = `Publier une mise à jour de « ${game.title} »`;
  $('releaseLead').textContent = `${current ? `Version en ligne : ${current.version}. ` : ''}Choisissez un nouveau numéro de version, décrivez les changements et joignez l’archive complète du jeu.`;
  $('releasePanel').classList.remove('hidden');
  $('releasePanel').scrollIntoView({ behavior: 'smooth', block: 'start' });
  $('rVersion').focus({ preventScroll: true });
}

// What the form sends, checked before any byte travels (the archive read whole: a damaged one is
// refused before the upload), or the message of what is wrong.
async function releaseToSend(button) {
  const version = $('rVersion').value.trim();
  const problem = versionProblem(version, updating.versions);
  if (problem) return problem;
  const build = buildChooser.build();
  if (!build) return 'Choisissez le build de la mise à jour.';
  if (build.file.size > BUILD_LIMIT) return 'Build supérieur à 2 Go.';
  let facts;
  try {
    await build.files;
    if (!build.launchPath()) return NO_PROGRAM;
    button.textContent = CHECKING_BUILD;
    facts = await build.facts;
  } catch (failure) {
    return failure.message;
  }
  return { version, notes: $('rNotes').value.trim(), file: build.file, facts, launchPath: build.launchPath() };
}

async function sendRelease(event) {
  event.preventDefault();
  const button = $('releaseSubmit');
  if (button.disabled || !updating) return;
  const session = state.session;
  if (!session) {
    open('auth');
    return;
  }
  const { game } = updating;
  button.disabled = true;
  button.textContent = SUBMIT_BUSY;
  try {
    const release = await releaseToSend(button);
    if (typeof release === 'string') {
      toast(release);
      return;
    }
    const path = objectName(session.user.id, game.id, 'build', 0, release.file, Date.now());
    await putLargeBuild(release.file, path, 'game-builds', button);
    const { facts } = release;
    const { error } = await db.from('game_releases').insert({
      game_id: game.id, version: release.version, notes: release.notes, build_path: path, build_sha256: facts.sha256,
      build_size: facts.size, manifest: facts.manifest, manifest_sha256: facts.manifestSha256, launch_path: release.launchPath,
    });
    if (error) throw error;
    closeReleaseForm();
    toast('Mise à jour envoyée à Tessaly pour validation !');
    await loadDashboard();
  } catch (failure) {
    console.error(failure);
    toast(`Mise à jour non envoyée : ${failure?.message || 'envoi impossible'}`);
  } finally {
    button.disabled = false;
    button.textContent = RELEASE_IDLE;
  }
}

async function withdraw(release, button) {
  if (!window.confirm(`Retirer la mise à jour ${release.version} ? Elle ne sera pas examinée ; les joueurs gardent la version en ligne.`)) return;
  button.disabled = true;
  const { data, error } = await db.from('game_releases').delete().eq('id', release.id).eq('status', 'pending').select('id');
  button.disabled = false;
  if (error) {
    toast(error.message);
    return;
  }
  toast(data?.length ? 'Mise à jour retirée.' : 'Cette mise à jour a déjà été examinée.');
  await loadDashboard();
}

export default {
  page: 'dashboard',
  load: loadDashboard,
  attach() {
    buildChooser = attachBuildChooser({ inputId: 'rBuild', factsId: 'rBuildFacts', launchId: 'rLaunch' });
    $('releaseForm').addEventListener('submit', sendRelease);
    $('releaseCancel').addEventListener('click', closeReleaseForm);
  },
};
