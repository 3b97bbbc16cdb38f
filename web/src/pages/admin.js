// The administration list: counters, the updates of live games waiting for review, status filters,
// and quick decisions on each submission.
import { adminLine, badgeClass, moderationLabel } from '../lib/games.js';
import { adminReleaseLine } from '../lib/releases.js';
import { addressOf } from '../lib/routes.js';
import { db } from '../session/client.js';
import { readAll } from '../session/read-all.js';
import { $, el, empty } from '../shell/dom.js';
import {
  LIST_COLUMNS, NOT_FOUND, RELEASE_COLUMNS, countRows, coverPicture, decideGame, showWaitingCount, whileDisabled,
} from '../parts/moderation.js';
import { open } from '../shell/navigation.js';
import { toast } from '../shell/toast.js';
import { state } from '../state.js';

const button = (className, text, action) => {
  const control = el('button', { className, text, attributes: { type: 'button' } });
  control.addEventListener('click', () => action(control));
  return control;
};

// The release waiting for review of each game, by game id.
let waitingByGame = new Map();

// The waiting releases with their games: the list of updates shows the game beside them.
const WAITING_COLUMNS = `${RELEASE_COLUMNS},games(${LIST_COLUMNS})`;

// The title and the picture of a row open its review, as its button does. The picture repeats
// the title's link, so it is left out of the tab order and of what a screen reader reads.
function reviewLinks(game, title, args) {
  const address = addressOf('adminReview', args);
  const heading = el('a', { className: 'admin-title', attributes: { href: address } }, [el('b', { text: title })]);
  const picture = el('a', { className: 'admin-picture', attributes: { href: address, tabindex: '-1', 'aria-hidden': 'true' } }, [coverPicture(game)]);
  return { heading, picture };
}

function releaseRow(release) {
  const game = release.games;
  const { heading, picture } = reviewLinks(game, game.title, { release: release.id });
  return el('div', { className: 'rowitem' }, [
    picture,
    el('div', { className: 'admin-game' }, [heading, el('small', { text: adminReleaseLine(release, game) })]),
    el('div', { className: 'admin-actions' }, [
      el('span', { className: badgeClass(release.status), text: moderationLabel(release.status) }),
      button('btn ghost small', 'Examiner la mise à jour →', () => open('adminReview', { release: release.id })),
    ]),
  ]);
}

function listRow(game) {
  const { heading, picture } = reviewLinks(game, game.title, { id: game.id });
  const actions = el('div', { className: 'admin-actions' }, [
    el('span', { className: badgeClass(game.status), text: moderationLabel(game.status) }),
    button('btn ghost small', 'Examiner le dossier →', () => open('adminReview', { id: game.id })),
  ]);
  const decisions = [];
  if (game.status !== 'approved') decisions.push(button('btn primary small', 'Approuver', () => moderate(game, 'approved', decisions)));
  if (game.status !== 'rejected') decisions.push(button('btn danger small', 'Refuser', () => moderate(game, 'rejected', decisions)));
  actions.append(...decisions);
  return el('div', { className: 'rowitem' }, [
    picture,
    el('div', { className: 'admin-game' }, [heading, el('small', { text: adminLine(game) })]),
    actions,
  ]);
}

function counted(query) {
  return query.then(({ count, error }) => (error || typeof count !== 'number' ? null : count), () => null);
}

const figure = (value) => (value === null ? '—' : String(value));

async function loadAdmin() {
  if (!state.session || !state.isAdmin) {
    toast('Accès administrateur requis.');
    open('home');
    return;
  }
  const filter = state.adminFilter;
  const [total, pending, users, waiting, listed] = await Promise.all([
    counted(countRows('games')),
    counted(countRows('games', (query) => query.eq('status', 'pending'))),
    counted(countRows('profiles')),
    readAll(() => db.from('game_releases').select(WAITING_COLUMNS).eq('status', 'pending').order('created_at', { ascending: false }).order('id')),
    readAll(() => {
      const query = db.from('games').select(LIST_COLUMNS);
      return (filter === 'all' ? query : query.eq('status', filter)).order('created_at', { ascending: false }).order('id');
    }),
  ]);
  if (listed.error) {
    toast(listed.error.message);
    return;
  }
  if (waiting.error) console.warn('Mises à jour indisponibles', waiting.error.message);
  const releases = (waiting.error ? [] : waiting.data).filter((release) => release.games);
  waitingByGame = new Map(releases.map((release) => [String(release.game_id), release]));
  const updates = releases.filter((release) => release.games.status === 'approved');
  $('adminTotal').textContent = figure(total);
  $('adminPending').textContent = figure(pending);
  $('adminUpdates').textContent = waiting.error ? '—' : String(updates.length);
  $('adminUsers').textContent = figure(users);
  showWaitingCount(pending === null || waiting.error ? null : pending + updates.length);
  $('adminReleaseList').replaceChildren(...(updates.length ? updates.map(releaseRow) : [empty('Aucune mise à jour en attente.')]));
  // The filter may have changed while the list was read: a newer reading then fills the list.
  if (filter !== state.adminFilter) return;
  const games = listed.data ?? [];
  $('adminList').replaceChildren(...(games.length ? games.map(listRow) : [empty('Aucune soumission dans cette catégorie.')]));
}

// A quick decision from the list; its buttons stay disabled until the backend answers.
async function moderate(game, status, buttons = []) {
  let reason = null;
  if (status === 'rejected') {
    reason = window.prompt('Motif du refus (visible au développeur) :');
    if (reason === null) return;
  }
  const waiting = waitingByGame.get(String(game.id));
  const { error, found } = await whileDisabled(buttons, () => decideGame(game, status, reason, waiting));
  if (error) {
    toast(error.message);
    return;
  }
  toast(!found ? NOT_FOUND : status === 'approved' ? 'Jeu publié !' : 'Jeu refusé.');
  await loadAdmin();
}

export default {
  page: 'admin',
  load: loadAdmin,
  attach() {
    for (const tab of document.querySelectorAll('#adminFilters .tab')) {
      tab.addEventListener('click', () => {
        state.adminFilter = tab.dataset.filter;
        for (const other of document.querySelectorAll('#adminFilters .tab')) other.classList.toggle('active', other === tab);
        loadAdmin().catch((failure) => console.error(failure));
      });
    }
  },
};
