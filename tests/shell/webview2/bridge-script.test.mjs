// The WebView2 shell's bridge script, run in Node's JavaScript engine with a stand-in for
// window.chrome.webview: calls and requests for events go out as web messages with the run's
// token and an id, answers settle them by that id, and kivoraBridge.on receives the events.
import { execFileSync } from 'node:child_process';
import assert from 'node:assert/strict';
import test from 'node:test';
import vm from 'node:vm';
import { installBridgeTraps } from '../../e2e/lib/bridge-traps.mjs';

const token = '0123456789abcdef';
const script = execFileSync(process.env.KIVORA_BRIDGE_SCRIPT, [token], { encoding: 'utf8' });

// A document with the script run in it; `sent` holds the messages it posted, decoded.
function documentAt(origin, { top = true } = {}) {
  const listeners = [];
  const sent = [];
  const window = {
    chrome: {
      webview: {
        postMessage: (text) => sent.push(JSON.parse(text)),
        addEventListener: (type, listener) => type === 'message' && listeners.push(listener),
      },
    },
    setTimeout,
  };
  window.window = window;
  window.top = top ? window : {};
  const context = vm.createContext({ window, location: { origin }, setTimeout });
  vm.runInContext(script, context);
  const answer = (id, value) =>
    listeners.forEach((listener) => listener({ data: JSON.stringify({ id, answer: value }) }));
  return { bridge: window.kivoraBridge, sent, answer, context };
}

const settled = () => new Promise((resolve) => setImmediate(resolve));

test('only the top document of the application origin gets the bridge', () => {
  assert.equal(typeof documentAt('http://kivora.localhost').bridge.invoke, 'function');
  assert.equal(documentAt('http://kivora.localhost', { top: false }).bridge, undefined);
  assert.equal(documentAt('https://evil.example').bridge, undefined);
  assert.equal(documentAt('http://kivora.localhost.evil.example').bridge, undefined);
});

test('a call carries the token and an id, and its answer settles it', async () => {
  const { bridge, sent, answer } = documentAt('http://kivora.localhost');
  const listed = bridge.invoke('list_installed_games');
  const launched = bridge.invoke('launch_game', { slug: 'star-miner' });
  assert.deepEqual(
    sent.map(({ id, ...rest }) => rest),
    [
      { token, command: 'list_installed_games' },
      { token, command: 'launch_game', arguments: { slug: 'star-miner' } },
    ],
  );
  assert.notEqual(sent[0].id, sent[1].id);

  answer('another-document:0', { ok: true, value: 'not for this one' });
  answer(sent[1].id, { ok: false, error: 'Jeu non installé' });
  answer(sent[0].id, { ok: true, value: [] });
  assert.equal(JSON.stringify(await listed), '[]');
  await assert.rejects(launched, (reason) => reason === 'Jeu non installé');
});

test('events reach their listeners in order until they stop listening', async () => {
  const { bridge, sent, answer } = documentAt('http://kivora.localhost');
  const seen = [];
  const stop = bridge.on('install-progress', (detail) => seen.push(detail.percent));
  bridge.on('other', () => seen.push('other'));
  assert.equal(sent.length, 1, 'one request for events, whatever the listeners');
  assert.deepEqual(sent[0], { token, listen: true, id: sent[0].id });

  answer(sent[0].id, {
    ok: true,
    value: [
      { name: 'install-progress', detail: { percent: 10 } },
      { name: 'install-progress', detail: { percent: 55 } },
    ],
  });
  await settled();
  assert.deepEqual(seen, [10, 55]);
  assert.equal(sent.length, 2, 'the next request goes out at once');

  stop();
  answer(sent[1].id, { ok: true, value: [{ name: 'install-progress', detail: { percent: 99 } }] });
  await settled();
  assert.deepEqual(seen, [10, 55]);

  // A newer document's request replaces this one: its listening ends.
  answer(sent[2].id, { ok: false, error: 'superseded by a newer listener' });
  await settled();
  assert.equal(sent.length, 3);
});

test('page script that replaces what the bridge uses never sees the token', async () => {
  const { bridge, sent, answer, context } = documentAt('http://kivora.localhost');
  const traps = vm.runInContext(
    `(${installBridgeTraps})(${JSON.stringify(token)}, ['window.chrome.webview.postMessage'])`, context);
  const launched = bridge.invoke('launch_game', { slug: 'star-miner' });
  const stop = bridge.on('install-progress', () => {});
  answer(sent[0].id, { ok: false, error: 'Jeu non installé' });
  await assert.rejects(launched, (reason) => reason === 'Jeu non installé');
  stop();
  traps.restore();
  assert.deepEqual([...traps.leaks()], []);
  assert.deepEqual(sent.map(({ id, ...rest }) => rest),
    [{ token, command: 'launch_game', arguments: { slug: 'star-miner' } }, { token, listen: true }]);
});
