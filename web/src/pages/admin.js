// The administration list: counters, the updates of live games waiting for review, status filters,
// and quick decisions on each submission.
import { adminLine, badgeClass } from '../lib/games.js';
import { adminReleaseLine } from '../lib/releases.js';
import { db } from '../session/client.js';
import { readAll } from '../session/read-all.js';
import { $, el, empty } from '../shell/dom.js';
import { LIST_COLUMNS, NOT_FOUND, RELEASE_COLUMNS, coverPicture, decideGame, whileDisabled } from '../parts/moderation.js';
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

function releaseRow(release, game) {
  return el('div', { className: 'rowitem' }, [
    coverPicture(game),
    el('div', { className: 'admin-game' }, [el('b', { text: game.title }), el('small', { text: adminReleaseLine(release, game) })]),
    el('div', { className: 'admin-actions' }, [
      el('span', { className: badgeClass(release.status), text: String(release.status ?? '') }),
      button('btn ghost small', 'Examiner la mise à jour →', () => open('adminReview', { release: release.id })),
    ]),
  ]);
}

function listRow(game) {
  const actions = el('div', { className: 'admin-actions' }, [
    el('span', { className: badgeClass(game.status), text: String(game.status ?? '') }),
    button('btn ghost small', 'Examiner le dossier →', () => open('adminReview', { id: game.id })),
  ]);
  const decisions = [];
  if (game.status !== 'approved') decisions.push(button('btn primary small', 'Approuver', () => moderate(game, 'approved', decisions)));
  if (game.status !== 'rejected') decisions.push(button('btn danger small', 'Refuser', () => moderate(game, 'rejected', decisions)));
  actions.append(...decisions);
  return el('div', { className: 'rowitem' }, [
    coverPicture(game),
    el('div', { className: 'admin-game' }, [el('b', { text: game.title }), el('small', { text: adminLine(game) })]),
    actions,
  ]);
}

async function loadAdmin() {
  if (!state.session || !state.isAdmin) {
    toast('Accès administrateur requis.');
    open('home');
    return;
  }
  const { data, error } = await readAll(() => db.from('games').select(LIST_COLUMNS).order('created_at', { ascending: false }).order('id'));
  if (error) {
    toast(error.message);
    return;
  }
  const games = data ?? [];
  const waiting = await readAll(() => db.from('game_releases').select(RELEASE_COLUMNS).eq('status', 'pending')
    .order('created_at', { ascending: false }).order('id'));
  if (waiting.error) console.warn('Mises à jour indisponibles', waiting.error.message);
  waitingByGame = new Map((waiting.error ? [] : waiting.data).map((release) => [String(release.game_id), release]));
  const gameOf = new Map(games.map((game) => [String(game.id), game]));
  const updates = [...waitingByGame.values()].filter((release) => gameOf.get(String(release.game_id))?.status === 'approved');
  $('adminTotal').textContent = String(games.length);
  $('adminPending').textContent = String(games.filter((game) => game.status === 'pending').length);
  $('adminUpdates').textContent = waiting.error ? '—' : String(updates.length);
  $('adminReleaseList').replaceChildren(...(updates.length
    ? updates.map((release) => releaseRow(release, gameOf.get(String(release.game_id))))
    : [empty('Aucune mise à jour en attente.')]));
  const { count } = await db.from('profiles').select('*', { count: 'exact', head: true });
  $('adminUsers').textContent = typeof count === 'number' ? String(count) : '—';
  const shown = state.adminFilter === 'all' ? games : games.filter((game) => game.status === state.adminFilter);
  $('adminList').replaceChildren(...(shown.length ? shown.map(listRow) : [empty('Aucune soumission dans cette catégorie.')]));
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
