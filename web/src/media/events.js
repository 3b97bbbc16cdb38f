// Usage events of games: sent without waiting, never shown to the user.
import { state } from '../state.js';
import { errorText } from '../lib/text.js';
import { db } from '../session/client.js';

const EVENT_TYPES = new Set(['view', 'download', 'install', 'play']);

export function trackGameEvent(gameId, eventType) {
  if (gameId === undefined || gameId === null || gameId === '' || !EVENT_TYPES.has(eventType)) return;
  const warn = (message) => console.warn('Statistique non enregistrée', message);
  Promise.resolve(db.from('game_events').insert({ game_id: gameId, event_type: eventType })).then(
    ({ error }) => { if (error) warn(error.message); },
    (failure) => warn(errorText(failure)),
  );
}

// Sends the game's `view` event once per page load.
export function countView(gameId) {
  const key = String(gameId);
  if (state.trackedViews.has(key)) return;
  state.trackedViews.add(key);
  trackGameEvent(gameId, 'view');
}
