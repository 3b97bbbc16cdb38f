// The page script: creates the backend client, attaches every handler, then reads the session
// and loads the catalogue. Handlers come first so that the page works without the backend.
import { db } from './session/client.js';
import { pages } from './pages/index.js';
import { attachInstallProgress } from './parts/install.js';
import { attachInstalled } from './parts/installed.js';
import { readWaitingCount } from './parts/moderation.js';
import { refresh } from './session/session.js';
import { attachConnection } from './session/connection.js';
import { attachHeaderShade } from './shell/header.js';
import { attachKeys } from './shell/keys.js';
import { addPage, attachNavigation, followStart, reload, startRouting } from './shell/navigation.js';
import { firstCatalogue } from './state.js';

// Once the catalogue is shown and the page idle: installing it fetches and stores the page's
// files again, work that would otherwise share the first seconds with the catalogue's reading.
function registerServiceWorker() {
  if (!('serviceWorker' in navigator) || location.protocol === 'file:') return;
  const register = () => navigator.serviceWorker.register('./sw.js').catch((failure) => console.warn('Service worker indisponible', failure));
  firstCatalogue().then(() => (window.requestIdleCallback ? requestIdleCallback(register, { timeout: 3000 }) : setTimeout(register, 500)));
}

registerServiceWorker();
attachNavigation();
for (const page of pages) {
  addPage(page);
  page.attach?.();
}
attachInstallProgress();
attachInstalled();
attachConnection();
attachKeys();
attachHeaderShade();
// The client holds a lock while it calls back: reading the session from inside the callback
// would wait for itself, so the refresh runs after it. A new access token for the same account
// changes nothing in the header; refreshing on it would read the session again, which renews a
// short-lived token again, and so on without end.
// An administrator's sidebar counts what waits for a decision, read once the account is known.
const refreshAccount = () => refresh().then(readWaitingCount).catch((failure) => console.error(failure));
db.auth.onAuthStateChange((event) => {
  if (event === 'TOKEN_REFRESHED') return;
  setTimeout(refreshAccount, 0);
});

// The page the address names opens at once when it needs no session; the catalogue is read
// once the session is known (unless that page was the catalogue, which reads itself).
const start = startRouting();
(async () => {
  await refresh();
  readWaitingCount().catch((failure) => console.error(failure));
  await Promise.all([start.page === 'catalog' ? null : reload('catalog'), followStart(start)]);
})().catch((failure) => console.error(failure));
