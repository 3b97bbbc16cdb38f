#!/usr/bin/env node
// The catalogue in headless Chromium with 5,000 approved games, beside an empty catalogue, in one
// run: how long the catalogue takes to be ready and to show, and how long each keystroke in the
// search field takes until the next painted frame.
//
//   node bench/catalogue/keystrokes.mjs [--games 5000] [--rounds 3] [--build DIR]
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
    rounds: { type: 'string', default: '3' },
    build: { type: 'string', default: path.join(root, 'build') },
  },
});
const cache = readFileSync(path.join(values.build, 'CMakeCache.txt'), 'utf8');
const setting = (name) => new RegExp(`^${name}:STRING=(.*)$`, 'm').exec(cache)?.[1];
for (const binary of ['kivora-web', 'kivora-backend']) {
  if (!existsSync(path.join(values.build, binary))) {
    console.error(`keystrokes: ${values.build}/${binary} is missing; build first`);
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

// In the page: the time from each keydown in the search field to the end of the frame painted
// after it (a task queued from the frame's animation callback runs once that frame is painted).
// The page's own input handler runs between a capturing listener on the window and a listener
// added after it on the field: that span is the script's share of the keystroke.
const INSTRUMENT = () => {
  window.benchKeystrokes = [];
  window.benchScripts = [];
  const field = document.getElementById('search');
  field.addEventListener('keydown', () => {
    const start = performance.now();
    requestAnimationFrame(() => setTimeout(() => window.benchKeystrokes.push(performance.now() - start), 0));
  }, { capture: true });
  let inputStart = 0;
  window.addEventListener('input', () => { inputStart = performance.now(); }, { capture: true });
  field.addEventListener('input', () => window.benchScripts.push(performance.now() - inputStart));
};

async function measure(browser, stack, label, expectedCount) {
  const page = await browser.newPage();
  await page.goto(stack.webUrl);
  await page.waitForFunction((text) => document.getElementById('catalogCount').textContent === text, expectedCount, { timeout: 120_000 });
  const ready = await page.evaluate(() => new Promise((resolve) => {
    requestAnimationFrame(() => setTimeout(() => resolve(performance.now()), 0));
  }));
  // Opening the catalogue: the click until its first painted frame (its reload comes later).
  const shown = await page.evaluate(() => new Promise((resolve) => {
    const start = performance.now();
    document.querySelector('.side [data-go=catalog]').click();
    requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - start), 0));
  }));
  await page.waitForFunction((text) => document.getElementById('catalogCount').textContent === text, expectedCount);
  await page.evaluate(INSTRUMENT);
  await page.focus('#search');
  // The browser's own accounts of the keystrokes: style, layout and script time.
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  const metrics = async () => Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map((m) => [m.name, m.value]));
  const before = await metrics();
  for (let round = 0; round < Number(values.rounds); round += 1) {
    for (const key of [...'lumière']) {
      await page.keyboard.type(key);
      await page.waitForTimeout(60);
    }
    for (let i = 0; i < 7; i += 1) {
      await page.keyboard.press('Backspace');
      await page.waitForTimeout(60);
    }
  }
  await page.waitForTimeout(200);
  const afterwards = await metrics();
  const perKey = (name) => ((afterwards[name] - before[name]) * 1000) / (14 * Number(values.rounds));
  console.log(`${label}: per keystroke, style ${perKey('RecalcStyleDuration').toFixed(1)} ms, layout ${perKey('LayoutDuration').toFixed(1)} ms, ` +
    `script ${perKey('ScriptDuration').toFixed(1)} ms, all tasks ${perKey('TaskDuration').toFixed(1)} ms`);
  const { keystrokes, scripts } = await page.evaluate(() => ({ keystrokes: window.benchKeystrokes, scripts: window.benchScripts }));
  await page.close();
  return { label, ready, shown, keystrokes, scripts };
}

const sorted = (list) => [...list].sort((a, b) => a - b);
const quantile = (list, q) => sorted(list)[Math.min(list.length - 1, Math.floor(q * list.length))];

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

console.log('Catalogue in headless Chromium (ms):');
console.log(`  ${''.padEnd(30)} ${'ready'.padStart(8)} ${'shown'.padStart(8)} ${'key median'.padStart(11)} ${'key p90'.padStart(8)} ${'script median'.padStart(14)} ${'keys'.padStart(5)}`);
for (const { label, ready, shown, keystrokes, scripts } of results) {
  console.log(`  ${label.padEnd(30)} ${ready.toFixed(0).padStart(8)} ${shown.toFixed(1).padStart(8)} ` +
    `${quantile(keystrokes, 0.5).toFixed(1).padStart(11)} ${quantile(keystrokes, 0.9).toFixed(1).padStart(8)} ` +
    `${quantile(scripts, 0.5).toFixed(1).padStart(14)} ${String(keystrokes.length).padStart(5)}`);
}
console.log('ready: page load to the catalogue rendered and painted; shown: "Découvrir" to the first painted frame;');
console.log('key: keydown in the search field to the end of the next painted frame (goal: median ≤ 16 ms);');
console.log('script: the page’s input handler alone (filtering and placing the cards).');
