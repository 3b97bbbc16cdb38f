// The desktop application's page bridge for a Chromium context, backed by the real command handler:
// one `kivora-invoke --serve` process (the window's command queue, so a call waits behind a running
// installation while cancel_install is answered at once) with a data folder of its own.
//
//   const bridge = await attachNativeBridge(browser.context, { home });
//     Pages opened in the context from now on find, in their top frame, `window.kivoraBridge` with
//     `invoke(command, arguments)` (resolves with the command's JSON value, rejects with its error
//     text, a plain string) and `on(event, callback)` (calls back with each event's detail, in
//     order; answers a function that stops it), as in the desktop window.
//     `home` (created by the caller, removed by it) is the command's HOME; its data lives in
//     bridge.dataFolder (XDG_DATA_HOME/fr.tessaly.kivora: installed-games.json, games/) and its
//     desktop launchers in `${home}/Desktop`. A game it launches runs with that HOME too.
//   await bridge.stop()
//
// Environment: KIVORA_INVOKE, the kivora-invoke binary (tests/e2e/CMakeLists.txt sets it).
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import { createInterface } from 'node:readline';

// Runs in every page before its own scripts: the same interface as the window's bridge script.
function bridgeScript() {
  if (window.top !== window) return;
  const invoke = async (command, args) => {
    const answer = await window.kivoraNativeInvoke(String(command), args === undefined ? null : args);
    if (answer.ok) return answer.value;
    throw answer.error;
  };
  const listeners = new Map();
  let listening = false;
  const listen = async () => {
    listening = true;
    try {
      while (listeners.size > 0) {
        const answer = await window.kivoraNativeEvents();
        if (!answer.ok) break;
        for (const { name, detail } of answer.value) {
          for (const callback of [...(listeners.get(name) ?? [])]) {
            try {
              callback(detail);
            } catch (error) {
              setTimeout(() => { throw error; });
            }
          }
        }
      }
    } finally {
      listening = false;
    }
  };
  const on = (event, callback) => {
    if (typeof callback !== 'function') throw new TypeError('kivoraBridge.on needs a function');
    const name = String(event);
    if (!listeners.has(name)) listeners.set(name, new Set());
    listeners.get(name).add(callback);
    if (!listening) listen();
    return () => {
      const callbacks = listeners.get(name);
      if (callbacks?.delete(callback) && callbacks.size === 0) listeners.delete(name);
    };
  };
  Object.defineProperty(window, 'kivoraBridge', { value: Object.freeze({ invoke, on }) });
}

export async function attachNativeBridge(context, { home, binary = process.env.KIVORA_INVOKE } = {}) {
  assert.ok(binary, 'KIVORA_INVOKE names kivora-invoke (tests/e2e/CMakeLists.txt sets it)');
  assert.ok(home, 'a home folder for the commands');
  const env = {
    PATH: process.env.PATH,
    HOME: home,
    XDG_DATA_HOME: path.join(home, 'data'),
    XDG_CONFIG_HOME: path.join(home, 'config'),
    XDG_CACHE_HOME: path.join(home, 'cache'),
    LANG: 'C.UTF-8',
  };
  await mkdir(env.XDG_DATA_HOME, { recursive: true });
  const child = spawn(binary, ['--serve'], { env, stdio: ['pipe', 'pipe', 'inherit'] });
  const answers = new Map(); // request id → resolve
  let requests = 0;
  // Each page that listens has one request for events waiting at most, as in the window.
  const listeners = new Map(); // page → { events, waiting }

  createInterface({ input: child.stdout }).on('line', (line) => {
    const message = JSON.parse(line);
    if ('event' in message) {
      for (const listener of listeners.values()) {
        listener.events.push({ name: message.event, detail: message.detail });
        if (listener.waiting) {
          listener.waiting({ ok: true, value: listener.events.splice(0) });
          listener.waiting = null;
        }
      }
      return;
    }
    answers.get(message.id)?.({ ok: message.ok, value: message.value, error: message.error });
    answers.delete(message.id);
  });
  const exited = once(child, 'exit');

  await context.exposeBinding('kivoraNativeInvoke', ({ frame, page }, command, args) => {
    if (frame !== page.mainFrame()) return { ok: false, error: 'the bridge serves the top frame only' };
    requests += 1;
    const id = requests;
    const answered = new Promise((resolve) => answers.set(id, resolve));
    const request = { id, command };
    if (args !== null) request.arguments = args;
    child.stdin.write(`${JSON.stringify(request)}\n`);
    return answered;
  });
  await context.exposeBinding('kivoraNativeEvents', ({ page }) => {
    if (!listeners.has(page)) {
      listeners.set(page, { events: [], waiting: null });
      page.once('close', () => listeners.delete(page));
    }
    const listener = listeners.get(page);
    // A request left from before a reload ends that document's listening.
    listener.waiting?.({ ok: false });
    listener.waiting = null;
    if (listener.events.length) return { ok: true, value: listener.events.splice(0) };
    return new Promise((resolve) => { listener.waiting = resolve; });
  });
  await context.addInitScript(bridgeScript);

  return {
    home,
    dataFolder: path.join(env.XDG_DATA_HOME, 'fr.tessaly.kivora'),
    desktopFolder: path.join(home, 'Desktop'),
    async stop() {
      child.stdin.end();
      const timer = setTimeout(() => child.kill('SIGKILL'), 10_000);
      await exited;
      clearTimeout(timer);
    },
  };
}
