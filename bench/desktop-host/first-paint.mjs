#!/usr/bin/env node
// Cold start to first contentful paint under Xvfb: build/kivora showing the page beside a bare
// WebKitGTK window (build/kivora_bare_webview) showing the same built page (build/dist) from its
// folder, alternating, each start with a fresh profile. Measured from the WebDriver session request, which launches the program,
// to the page's first-contentful-paint entry.
//
//   node bench/desktop-host/first-paint.mjs [--rounds N] [--build DIR]
import { existsSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { parseArgs } from 'node:util';
import { Desktop } from '../../tests/e2e/lib/desktop.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const { values } = parseArgs({
  options: { rounds: { type: 'string', default: '7' }, build: { type: 'string', default: path.join(root, 'build') } },
});
// The page that build/kivora packs: the one built from web/ into the build folder.
const page = path.join(values.build, 'dist');
if (!existsSync(path.join(page, 'index.html'))) {
  console.error(`first-paint: ${page}/index.html is missing; build first (scripts/build.sh)`);
  process.exit(1);
}

const contenders = [
  { name: 'baseline: bare WebKitGTK window', binary: path.join(values.build, 'kivora_bare_webview'),
    args: [pathToFileURL(path.join(page, 'index.html')).href] },
  { name: 'kivora', binary: path.join(values.build, 'kivora'), args: [] },
];

async function firstPaint({ binary, args }) {
  const desktop = await Desktop.start(binary, { args });
  try {
    const requested = Date.now();
    const session = await desktop.open();
    const painted = await session.executeAsync(`const done = arguments[arguments.length - 1];
      const read = () => {
        const [paint] = performance.getEntriesByName('first-contentful-paint');
        if (paint) done(performance.timeOrigin + paint.startTime); else setTimeout(read, 10);
      };
      read();`);
    await session.close();
    return painted - requested;
  } finally {
    await desktop.stop();
  }
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const times = contenders.map(() => []);
for (let round = 0; round < Number(values.rounds); round += 1) {
  // Alternate which one starts first, so that neither always meets a warmer machine.
  const order = round % 2 === 0 ? [0, 1] : [1, 0];
  for (const i of order) times[i].push(await firstPaint(contenders[i]));
}

const [baseline, ours] = times.map(median);
console.log(`Cold start to first contentful paint, page ${path.relative(root, page) || page}, median of ${values.rounds} (ms):`);
console.log(`  ${contenders[0].name.padEnd(36)} ${baseline.toFixed(0).padStart(6)}`);
console.log(`  ${contenders[1].name.padEnd(36)} ${ours.toFixed(0).padStart(6)}   ` +
  `${(ours / baseline).toFixed(2)}x the baseline (goal: <= 1.10x)`);
