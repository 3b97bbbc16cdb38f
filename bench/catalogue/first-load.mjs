#!/usr/bin/env node
// The page's first load in headless Chromium through kivora-web, with an empty catalogue (the
// baseline) and then with 5,000 approved games, in one run: from the start of the page load to
// the first painted frame, to the first game card painted, and to the catalogue ready (rendered
// and painted), each load cold (no cache, no service worker, nothing stored); then the same
// loads again with the browser's cache as the first one left it.
//
//   node bench/catalogue/first-load.mjs [--games 5000] [--rounds 5] [--build DIR]
//
// It starts its own private cluster, the backend (on the port of the build's backend origin, so
// no test using that port may run meanwhile) and kivora-web, as the page tests do.
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const { values } = parseArgs({
  options: {
    games: { type: 'string', default: '5000' },
    rounds: { type: 'string', default: '5' },
    build: { type: 'string', default: path.join(root, 'build') },
  },
});
const cache = readFileSync(path.join(values.build, 'CMakeCache.txt'), 'utf8');
const setting = (name) => new RegExp(`^${name}:STRING=(.*)$`, 'm').exec(cache)?.[1];
for (const binary of ['kivora-web', 'kivora-backend']) {
  if (!existsSync(path.join(values.build, binary))) {
    console.error(`first-load: ${values.build}/${binary} is missing; build first`);
    process.exit(1);
  }
}
Object.assign(process.env, {
  KIVORA_WEB: path.join(values.build, 'kivora-web'),
  KIVORA_BACKEND: path.join(values.build, 'kivora-backend'),
  KIVORA_BACKEND_ORIGIN: setting('KIVORA_BACKEND_ORIGIN'),
  KIVORA_PUBLISHABLE_KEY: setting('KIVORA_PUBLISHABLE_KEY'),
  KIVORA_SOURCE_DIR: root,
});
const { GuardedBrowser, PageStack } = await import('../../tests/e2e/lib/page-stack.mjs');
const { seedGames } = await import('./games.mjs');

// In the page, from its first script on: the end of the frame painted after each event (a task
// queued from the frame's animation callback runs once that frame is painted), in milliseconds
// from the start of the page load.
const INSTRUMENT = (expectedCount) => {
  window.benchLoad = {};
  const mark = (name) => {
    if (name in window.benchLoad) return;
    window.benchLoad[name] = null;
    requestAnimationFrame(() => setTimeout(() => { window.benchLoad[name] = performance.now(); }, 0));
  };
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) {
      if (entry.name === 'first-contentful-paint') window.benchLoad.painted = entry.startTime;
    }
  }).observe({ type: 'paint', buffered: true });
  new MutationObserver(() => {
    if ([...document.querySelectorAll('article.card h3')].some((title) => title.textContent.trim() !== '')) mark('firstCard');
    if (document.getElementById('catalogCount')?.textContent === expectedCount) mark('ready');
  }).observe(document, { subtree: true, childList: true, characterData: true });
};

async function load(page, stack, cold) {
  const cdp = await page.context().newCDPSession(page);
  if (cold) {
    await cdp.send('Network.clearBrowserCache');
    await cdp.send('Storage.clearDataForOrigin', { origin: new URL(stack.webUrl).origin, storageTypes: 'all' });
  }
  await page.goto(stack.webUrl, { waitUntil: 'commit' });
  await page.waitForFunction(() => typeof window.benchLoad?.ready === 'number', null, { timeout: 120_000 });
  const marks = await page.evaluate(() => window.benchLoad);
  await cdp.detach();
  return marks;
}

async function measure(browser, stack, label, expectedCount) {
  const rounds = [];
  for (let round = 0; round < Number(values.rounds); round += 1) {
    const page = await browser.newPage();
    await page.addInitScript(INSTRUMENT, expectedCount);
    const cold = await load(page, stack, true);
    const warm = await load(page, stack, false);
    rounds.push({ cold, warm });
    await page.close();
  }
  return { label, rounds };
}

const median = (list) => {
  const sorted = list.filter((v) => typeof v === 'number').sort((a, b) => a - b);
  return sorted.length === 0 ? null : sorted[Math.floor((sorted.length - 1) / 2)];
};

const stack = await PageStack.start();
const browser = await GuardedBrowser.start();
const results = [];
try {
  results.push(await measure(browser, stack, 'empty catalogue (baseline)', '0 jeu affiché'));
  await seedGames(stack, Number(values.games));
  results.push(await measure(browser, stack, `${values.games} approved games`, `${values.games} jeux affichés`));
} finally {
  await browser.stop();
  await stack.stop();
}

const figures = results.map(({ label, rounds }) => {
  const of = (visit, name) => median(rounds.map((r) => r[visit][name]));
  return { label, cold: { painted: of('cold', 'painted'), firstCard: of('cold', 'firstCard'), ready: of('cold', 'ready') },
    warm: { painted: of('warm', 'painted'), firstCard: of('warm', 'firstCard'), ready: of('warm', 'ready') } };
});
const text = (value) => (value === null ? '—' : value.toFixed(0));
console.log(`First load in headless Chromium (ms from the start of the page load, median of ${values.rounds}):`);
console.log(`  ${''.padEnd(28)} ${'painted'.padStart(8)} ${'1st card'.padStart(9)} ${'ready'.padStart(7)}   ` +
  `${'again: painted'.padStart(14)} ${'1st card'.padStart(9)} ${'ready'.padStart(7)}`);
for (const { label, cold, warm } of figures) {
  console.log(`  ${label.padEnd(28)} ${text(cold.painted).padStart(8)} ${text(cold.firstCard).padStart(9)} ${text(cold.ready).padStart(7)}   ` +
    `${text(warm.painted).padStart(14)} ${text(warm.firstCard).padStart(9)} ${text(warm.ready).padStart(7)}`);
}
const [empty, full] = figures;
const ratio = (a, b) => (a === null || b === null ? '—' : `${(a / b).toFixed(2)}×`);
console.log(`first card with ${values.games} games / the empty page ready: ${ratio(full.cold.firstCard, empty.cold.ready)} (goal ≤ 1.5×)`);
console.log(`ready with ${values.games} games / the empty catalogue ready: ${ratio(full.cold.ready, empty.cold.ready)} (goal ≤ 1.5×)`);
console.log('painted: the first contentful paint; 1st card: the first game card painted; ready: the catalogue');
console.log('rendered and painted ("… jeux affichés"); again: the same page loaded once more, with the cache.');
