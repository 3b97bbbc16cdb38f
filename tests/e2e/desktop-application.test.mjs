// The application as built, whatever page it packs: its window, its bridge and a clean exit.
import assert from 'node:assert/strict';
import { writeFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, it } from 'node:test';
import { Desktop, artifacts } from './lib/desktop.mjs';

const binary = process.env.KIVORA_DESKTOP;
assert.ok(binary, 'KIVORA_DESKTOP names the desktop executable under test');

let desktop;
before(async () => { desktop = await Desktop.start(binary); });
after(async () => { await desktop?.stop(); });

it('opens the packed page in its window and answers the bridge', async () => {
  const session = await desktop.open();
  try {
    assert.equal(await session.url(), 'kivora://app/index.html');
    const rect = await session.rect();
    assert.deepEqual([rect.width, rect.height], [1440, 900]);
    assert.equal(await session.execute('return typeof window.kivoraBridge.invoke'), 'function');
    assert.deepEqual(await session.executeAsync(`
      kivoraBridge.invoke('list_installed_games').then(arguments[arguments.length - 1])`), []);
    await writeFile(path.join(artifacts, 'desktop-application.png'), await session.screenshot());
  } finally {
    assert.equal(await session.close(), 0);
  }
});
