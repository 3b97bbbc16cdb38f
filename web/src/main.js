// The page script: creates the backend client, attaches every handler, then reads the session
// and loads the catalogue. Handlers come first so that the page works without the backend.
import { db } from './session/client.js';
import { attachAuthPage } from './session/auth-page.js';
import { refresh } from './session/session.js';
import { attachNavigation, setLoader } from './shell/navigation.js';
import { features } from './features/index.js';
import { loadCatalog } from './features/catalog.js';

function registerServiceWorker() {
  if (!('serviceWorker' in navigator) || location.protocol === 'file:') return;
  window.addEventListener('load', () => {
    navigator.serviceWorker.register('./sw.js').catch((failure) => console.warn('Service worker indisponible', failure));
  });
}

registerServiceWorker();
attachNavigation();
attachAuthPage();
for (const feature of features) {
  if (feature.load) setLoader(feature.page, feature.load);
  feature.attach?.();
}
// The client holds a lock while it calls back: reading the session from inside the callback
// would wait for itself, so the refresh runs after it. A new access token for the same account
// changes nothing in the header; refreshing on it would read the session again, which renews a
// short-lived token again, and so on without end.
db.auth.onAuthStateChange((event) => {
  if (event === 'TOKEN_REFRESHED') return;
  setTimeout(refresh, 0);
});

(async () => {
  await refresh();
  await loadCatalog();
})().catch((failure) => console.error(failure));
