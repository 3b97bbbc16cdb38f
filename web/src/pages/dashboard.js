// The creator dashboard: counters, and one row per game of the account with its usage counts and
// its moderation state. It only reads.
import { badgeClass, countEvents, dashboardLine, statusLabel } from '../lib/games.js';
import { db } from '../session/client.js';
import { readAll } from '../session/read-all.js';
import { refresh } from '../session/session.js';
import { $, el, empty } from '../shell/dom.js';
import { open } from '../shell/navigation.js';
import { toast } from '../shell/toast.js';
import { state } from '../state.js';

async function eventCounts(games) {
  if (!games.length) return new Map();
  const ids = games.map((game) => game.id);
  const { data, error } = await readAll(() => db.from('game_events').select('game_id,event_type').in('game_id', ids).order('id'));
  if (error) console.warn('Statistiques indisponibles', error.message);
  return countEvents(error ? [] : data);
}

function gameRow(game, counts) {
  return el('div', { className: 'rowitem' }, [
    el('div', {}, [el('b', { text: game.title }), el('small', { text: dashboardLine(game, counts) })]),
    el('span', { className: badgeClass(game.status), text: statusLabel(game.status) }),
  ]);
}

async function loadDashboard() {
  if (!state.session) {
    open('auth');
    return;
  }
  await refresh();
  const session = state.session;
  if (!session) {
    open('auth');
    return;
  }
  $('welcome').textContent = `Bienvenue ${state.profile?.display_name || session.user.email}. Retrouvez ici vos projets et leurs statuts.`;
  const { data, error } = await db.from('games').select('*').eq('developer_id', session.user.id).order('created_at', { ascending: false });
  if (error) {
    toast(error.message);
    return;
  }
  const games = data ?? [];
  $('myCount').textContent = String(games.length);
  $('pendingCount').textContent = String(games.filter((game) => game.status === 'pending').length);
  $('publishedCount').textContent = String(games.filter((game) => game.status === 'approved').length);
  const counts = await eventCounts(games);
  $('myGames').replaceChildren(...(games.length
    ? games.map((game) => gameRow(game, counts.get(String(game.id))))
    : [empty('Vous n’avez pas encore soumis de jeu.')]));
}

export default {
  page: 'dashboard',
  load: loadDashboard,
};
