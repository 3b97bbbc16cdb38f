// Whether the service can be reached, as the page's requests find out: a request that cannot
// reach it turns the header to "● Hors ligne" at once (the client library goes on trying some
// reads meanwhile), the next answer of any kind turns it back.
import { showOffline } from '../shell/header.js';

let unreachable = false;

function note(now) {
  if (unreachable === now) return;
  unreachable = now;
  showOffline(now);
}

// True while the last request could not reach the service.
export const serviceUnreachable = () => unreachable;

// True for a failure to reach the service at all (no network, the service stopped), as the
// client reports it: no error code, and the browser's fetch failure as message.
export function isUnreachable(error) {
  if (!error) return false;
  const message = typeof error === 'string' ? error : String(error.message ?? '');
  return !error.code && /^(TypeError|FetchError)\b|Failed to fetch|NetworkError|Load failed|Could not connect/i.test(message);
}

// The fetch the backend client uses: the browser's, watched. The service's answers are read
// afresh every time, never from the browser's cache, so they are not written to it either: a long
// catalogue is megabytes written to disk at every visit, and the player's data stays off it.
export function watchedFetch(input, init) {
  return window.fetch(input, { ...init, cache: 'no-store' }).then((response) => {
    note(false);
    return response;
  }, (failure) => {
    if (failure?.name !== 'AbortError') note(true);
    throw failure;
  });
}

export function attachConnection() {
  window.addEventListener('offline', () => note(true));
}
