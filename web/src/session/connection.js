// Whether the service can be reached, as the page's reads find out: a read that could not reach
// it turns the header to "● Hors ligne", the next answer turns it back.
import { showOffline } from '../shell/header.js';

// True for a failure to reach the service at all (no network, the service stopped), as the
// client reports it: no error code, and the browser's fetch failure as message.
export function isUnreachable(error) {
  if (!error) return false;
  const message = typeof error === 'string' ? error : String(error.message ?? '');
  return !error.code && /^(TypeError|FetchError|AbortError)\b|Failed to fetch|NetworkError|Load failed|Could not connect/i.test(message);
}

// Notes what a read answered: `error` null for an answer.
export function noteAnswer(error) {
  if (!error) showOffline(false);
  else if (isUnreachable(error)) showOffline(true);
}

export function attachConnection() {
  window.addEventListener('offline', () => showOffline(true));
}
