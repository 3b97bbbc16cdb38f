// The games of a long catalogue are listed with what their cards show (`gameListed`); the rest is
// read when it is needed: a game's details when its page opens or it is installed, the texts the
// search looks through (tagline and description) of them all once the visitor searches. Games read
// whole are marked as such.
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
// The lists whose games all hold their texts (a keystroke then checks no game).
const describedLists = new WeakSet();

// Reads the tagline and description of the `games` that lack them (every approved game, in
// `query`'s rows, matched by id); resolves to whether any was added. One reading at a time; a
// failed one is tried again at the next call.
export function describeGames(games, query) {
  if (describedLists.has(games)) return Promise.resolve(false);
  if (games.every((game) => described.has(game))) {
    describedLists.add(games);
    return Promise.resolve(false);
  }
  reading ??= (async () => {
    const { data, error } = await readAll(query);
    if (error) {
      console.warn('Textes des jeux indisponibles pour la recherche :', error);
      return false;
    }
    // A game no longer approved keeps what it holds: it is not read again at every keystroke.
    const byId = new Map(data.map((row) => [String(row.id), row]));
    for (const game of games) {
      const row = byId.get(String(game.id));
      if (!described.has(game) && row) Object.assign(game, { tagline: row.tagline, description: row.description });
      described.add(game);
    }
    return true;
  })().finally(() => { reading = null; });
  return reading;
}
