// The games of a long catalogue are listed with what their cards show (`gameListed`); what only
// their own page and the search need is read when it is: a game's details when its page opens, the
// descriptions of them all once the visitor searches. Games read whole are marked as such.
import { GAME_DETAILS } from './columns.js';
import { serviceUnreachable } from '../session/connection.js';
import { readAll } from '../session/read-all.js';
import { db } from '../session/client.js';

const whole = new WeakSet();
const detailColumns = GAME_DETAILS.replace(/\([^)]*\)/g, '').split(',');

// Whether a row read holds every column of a game's details (it was read whole).
export const readWhole = (row) => detailColumns.every((column) => Object.hasOwn(row, column));
const described = new WeakSet();

// `games` hold every column the page reads.
export function markWhole(games) {
  for (const game of games) {
    whole.add(game);
    described.add(game);
  }
}

export const isWhole = (game) => whole.has(game);

// Reads what `game` lacks of its page; true once it holds it all.
export async function completeGame(game) {
  if (whole.has(game)) return true;
  const { data, error } = await db.from('games').select(GAME_DETAILS).eq('id', game.id).retry(!serviceUnreachable()).maybeSingle();
  if (error || !data) {
    console.warn('Fiche du jeu indisponible :', error ?? 'jeu introuvable');
    return false;
  }
  Object.assign(game, data);
  markWhole([game]);
  return true;
}

let reading = null;

// Reads the descriptions of the `games` that lack theirs (every approved game, in `query`'s rows,
// matched by id); resolves to whether any was added. One reading at a time; a failed one is tried
// again at the next call.
export function describeGames(games, query) {
  if (games.every((game) => described.has(game))) return Promise.resolve(false);
  reading ??= (async () => {
    const { data, error } = await readAll(query);
    if (error) {
      console.warn('Descriptions des jeux indisponibles :', error);
      return false;
    }
    const byId = new Map(data.map((row) => [String(row.id), row.description]));
    for (const game of games) {
      const key = String(game.id);
      if (described.has(game) || !byId.has(key)) continue;
      game.description = byId.get(key);
      described.add(game);
    }
    return true;
  })().finally(() => { reading = null; });
  return reading;
}
