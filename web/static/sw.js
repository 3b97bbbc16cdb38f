// Offline shell of the page: installs the shell's files, answers same-origin GET requests from
// the network first and falls back to the cache when the network gives no answer at all.
const CACHE = 'kivora-shell-v1';
// The page and everything it needs to start: the build lists the packed scripts and fonts here.
const SHELL = ['./', './index.html', './manifest.webmanifest', './assets/logo.png', './assets/featured-world.webp',
  /* @shell-files */];

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(CACHE).then((cache) => cache.addAll(SHELL)));
  self.skipWaiting();
});

// Files named by their digest change name with every new build: what the shell no longer lists goes.
async function dropOldFiles() {
  const names = await caches.keys();
  await Promise.all(names.filter((name) => name !== CACHE).map((name) => caches.delete(name)));
  const listed = new Set(SHELL.map((file) => new URL(file, self.location).href));
  const cache = await caches.open(CACHE);
  const requests = await cache.keys();
  await Promise.all(requests.filter((request) => !listed.has(request.url)).map((request) => cache.delete(request)));
}

self.addEventListener('activate', (event) => {
  event.waitUntil(dropOldFiles().then(() => self.clients.claim()));
});

async function answer(request) {
  try {
    const response = await fetch(request);
    const path = new URL(request.url).pathname;
    if (response.ok && (path.endsWith('.html') || path.includes('/assets/'))) {
      const copy = response.clone();
      caches.open(CACHE).then((cache) => cache.put(request, copy));
    }
    return response;
  } catch (failure) {
    const cached = await caches.match(request);
    if (cached) return cached;
    // Only a page load may get the page: a missing file must fail, not arrive as the page's HTML.
    if (request.mode === 'navigate') {
      const page = await caches.match('./index.html');
      if (page) return page;
    }
    throw failure;
  }
}

self.addEventListener('fetch', (event) => {
  const { request } = event;
  if (request.method !== 'GET' || new URL(request.url).origin !== self.location.origin) return;
  event.respondWith(answer(request));
});
