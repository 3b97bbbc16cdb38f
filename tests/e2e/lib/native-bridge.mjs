// The desktop application's page bridge for a Chromium context: the product's own bridge script
// (the invoke/on part every shell injects, printed by kivora-bridge-api-script) behind a transport
// of these tests, backed by the real command handler: one `kivora-invoke --serve` process (the
// window's command queue, so a call waits behind a running installation while cancel_install is
// answered at once) with a data folder of its own.
//
//   const bridge = await attachNativeBridge(browser.context, { home });
//     Pages opened in the context from now on find, in their top frame, `window.kivoraBridge` with
//     `invoke(command, arguments)` (resolves with the command's JSON value, rejects with its error
//     text, a plain string) and `on(event, callback)` (calls back with each event's detail, in
//     order; answers a function that stops it), as in the desktop window.
//     `home` (created by the caller, removed by it) is the command's HOME; its data lives in
//     bridge.dataFolder (XDG_DATA_HOME/fr.tessaly.kivora: installed-games.json, games/) and its
//     desktop launchers in `${home}/Desktop`. A game it launches runs with that HOME too.
//     `tools` (optional) is a folder searched first for the programs the commands start (the
//     file manager of open_game_folder).
//     bridge.token is the run's secret, for tests that check no page script can read it;
//     bridge.calls the command calls received so far, in order ({ command, arguments }).
//   await bridge.stop()
//
// The transport is the window's: each message a JSON text carrying the run's token, a command
// call or a request for events, answered with a JSON text {"ok", "value" | "error"}; events come
// as the answers to the one request for them that each page keeps waiting.
//
// Environment (tests/e2e/CMakeLists.txt sets it): KIVORA_INVOKE, the kivora-invoke binary, and
// KIVORA_BRIDGE_API_SCRIPT, the kivora-bridge-api-script binary.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { once } from 'node:events';
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import { createInterface } from 'node:readline';

// The script run in every page before its own: the transport that the product's script expects
// before it in the same scope (`token`, `global`, `send`), over a binding of the context kept as
// the shells keep their channel, then the product's script. Only top frames get the bridge, as in
// the window.
function bridgeScript(apiScript, token) {
  return `(() => {
  'use strict';
  if (window.top !== window) return;
  const { parse, stringify } = JSON;
  const token = ${JSON.stringify(token)};
  const global = 'kivoraBridge';
  const post = window.kivoraNativeMessage;
  const send = async (message) => parse(await post(stringify(message)));
${apiScript}
})();
`;
}

// A page's message as the native side reads it: a call { command, arguments } or { listen: true },
// or null when it is refused (no JSON object, not the run's token, no command).
function readPageMessage(text, token) {
  let message;
  try {
    message = JSON.parse(text);
  } catch {
    return null;
  }
  if (message === null || typeof message !== 'object' || Array.isArray(message) || message.token !== token) return null;
  if (message.listen === true && !('command' in message)) return { listen: true };
  if (typeof message.command !== 'string') return null;
  return { command: message.command, arguments: message.arguments ?? null };
}

const answer = (value) => JSON.stringify(value);
const REFUSED = answer({ ok: false, error: 'bridge call refused: it does not come from the application\'s page' });

export async function attachNativeBridge(context, { home, tools = null, binary = process.env.KIVORA_INVOKE } = {}) {
  assert.ok(binary, 'KIVORA_INVOKE names kivora-invoke (tests/e2e/CMakeLists.txt sets it)');
  assert.ok(process.env.KIVORA_BRIDGE_API_SCRIPT, 'KIVORA_BRIDGE_API_SCRIPT names kivora-bridge-api-script (tests/e2e/CMakeLists.txt sets it)');
  assert.ok(home, 'a home folder for the commands');
  const apiScript = execFileSync(process.env.KIVORA_BRIDGE_API_SCRIPT, { encoding: 'utf8' });
  const token = randomBytes(16).toString('hex');
  const env = {
    PATH: tools ? `${tools}${path.delimiter}${process.env.PATH}` : process.env.PATH,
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
          listener.waiting(answer({ ok: true, value: listener.events.splice(0) }));
          listener.waiting = null;
        }
      }
      return;
    }
    answers.get(message.id)?.(answer(message.ok ? { ok: true, value: message.value } : { ok: false, error: message.error }));
    answers.delete(message.id);
  });
  const exited = once(child, 'exit');

  const calls = []; // every command call received, in order: { command, arguments }
  const call = ({ command, arguments: args }) => {
    calls.push({ command, arguments: args });
    requests += 1;
    const id = requests;
    const answered = new Promise((resolve) => answers.set(id, resolve));
    const request = { id, command };
    if (args !== null) request.arguments = args;
    child.stdin.write(`${JSON.stringify(request)}\n`);
    return answered;
  };
  const listen = (page) => {
    if (!listeners.has(page)) {
      listeners.set(page, { events: [], waiting: null });
      page.once('close', () => listeners.delete(page));
    }
    const listener = listeners.get(page);
    // A request left from before a reload ends that document's listening.
    listener.waiting?.(answer({ ok: false, error: 'superseded by a newer listener' }));
    listener.waiting = null;
    if (listener.events.length) return answer({ ok: true, value: listener.events.splice(0) });
    return new Promise((resolve) => { listener.waiting = resolve; });
  };

  await context.exposeBinding('kivoraNativeMessage', ({ frame, page }, text) => {
    const message = frame === page.mainFrame() ? readPageMessage(text, token) : null;
    if (!message) return REFUSED;
    return message.listen ? listen(page) : call(message);
  });
  await context.addInitScript({ content: bridgeScript(apiScript, token) });

  return {
    token,
    calls,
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
