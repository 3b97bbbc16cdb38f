// A small W3C WebDriver client over fetch, for WebKitWebDriver driving the desktop window.
import { spawn } from 'node:child_process';
import { readFile } from 'node:fs/promises';
import { createWriteStream } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { freePort, stopProcess, waitFor } from './processes.mjs';

const recordExit = path.join(path.dirname(fileURLToPath(import.meta.url)), 'record-exit.sh');

export class WebDriverError extends Error {}

async function call(base, method, route, body) {
  const response = await fetch(base + route, {
    method,
    headers: body === undefined ? {} : { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const answer = await response.json();
  if (!response.ok) {
    throw new WebDriverError(`${method} ${route}: ${answer.value?.error}: ${answer.value?.message}`);
  }
  return answer.value;
}

export class Driver {
  // `env` reaches the application: the driver starts it with its own environment.
  static async start({ env, logFile }) {
    const port = await freePort();
    const child = spawn('WebKitWebDriver', [`--port=${port}`], {
      env,
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    const log = createWriteStream(logFile, { flags: 'a' });
    child.stdout.pipe(log);
    child.stderr.pipe(log);
    const base = `http://127.0.0.1:${port}`;
    await waitFor('WebKitWebDriver', async () => (await call(base, 'GET', '/status')).ready);
    return new Driver(base, child);
  }

  constructor(base, child) {
    this.base = base;
    this.child = child;
  }

  // Starts `binary` with `args` under a new session; `exitFile` receives its exit status.
  async open(binary, args, exitFile) {
    const value = await call(this.base, 'POST', '/session', {
      capabilities: {
        alwaysMatch: {
          'webkitgtk:browserOptions': { binary: recordExit, args: [exitFile, binary, ...args] },
        },
      },
    });
    return new Session(this.base, value.sessionId, exitFile);
  }

  stop() {
    return stopProcess(this.child);
  }
}

export class Session {
  constructor(base, id, exitFile) {
    this.route = `${base}/session/${id}`;
    this.exitFile = exitFile;
  }

  send(method, route, body) {
    return call(this.route, method, route, body);
  }

  url() { return this.send('GET', '/url'); }
  title() { return this.send('GET', '/title'); }
  rect() { return this.send('GET', '/window/rect'); }
  setRect(rect) { return this.send('POST', '/window/rect', rect); }
  execute(script, ...args) { return this.send('POST', '/execute/sync', { script, args }); }
  // `script` calls arguments[arguments.length - 1] with its result.
  executeAsync(script, ...args) { return this.send('POST', '/execute/async', { script, args }); }
  keys(actions) {
    return this.send('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
  }

  async element(css) {
    const value = await this.send('POST', '/element', { using: 'css selector', value: css });
    return Object.values(value)[0];
  }
  async click(css) { return this.send('POST', `/element/${await this.element(css)}/click`, {}); }
  async text(css) { return this.send('GET', `/element/${await this.element(css)}/text`); }
  async type(css, text) { return this.send('POST', `/element/${await this.element(css)}/value`, { text }); }
  // The open user prompt (alert, confirm, prompt): its text, an answer typed into it, and a choice.
  alertText() { return this.send('GET', '/alert/text'); }
  answerPrompt(text) { return this.send('POST', '/alert/text', { text }); }
  acceptAlert() { return this.send('POST', '/alert/accept', {}); }
  dismissAlert() { return this.send('POST', '/alert/dismiss', {}); }
  // Waits for two rendered frames, so that the picture shows the page as it is now.
  async screenshot() {
    await this.executeAsync(`const done = arguments[arguments.length - 1];
      requestAnimationFrame(() => requestAnimationFrame(() => done()));`);
    return Buffer.from(await this.send('GET', '/screenshot'), 'base64');
  }

  waitForScript(what, script, ...args) {
    return waitFor(what, () => this.execute(script, ...args));
  }

  // Ends the session, which closes the window, and answers the application's exit status.
  async close() {
    await this.send('DELETE', '');
    const status = await waitFor('the application to exit', () =>
      readFile(this.exitFile, 'utf8').catch(() => ''));
    return Number(status.trim());
  }
}
