// Harness of the page tests: the real page, the real local backend, a private database, and a
// browser that fails the test on anything leaving 127.0.0.1 or breaking the content policy.
//
//   const stack = await PageStack.start({ requireEmailConfirmation: false, backendPort });
//     (or `new PageStack(options)`, which starts nothing, and later `await stack.start()`)
//     - a private PostgreSQL cluster (scripts/pg-cluster) holding the schema (supabase/apply.sh);
//     - build/kivora-backend on the port of the build's KIVORA_BACKEND_ORIGIN (the page's
//       SUPABASE_URL is baked in at build time), with the build's publishable key; the CTest
//       entry holds the RESOURCE_LOCK backend-origin-port; with `backendPort`, on that port
//       instead, behind something of the test's own on the origin's port (lib/catalogue.mjs);
//     - build/kivora-web on a free loopback port, serving the packed page.
//   stack.webUrl, stack.backendUrl
//   stack.sql(text, { name: value })          psql as the owner; values are psql variables (:'name')
//   await stack.createAccount({ email, password, displayName, studioName, metadata, admin })
//                                             through the backend's sign-up; confirmed by SQL when
//                                             the backend requires it; `admin` sets the role
//   await stack.createCreator(), await stack.createAdministrator()
//   await stack.mails(to)                     the texts of the backend's outbox mails to `to`, oldest first
//   await stack.seed('games', [{ ... }])      rows inserted as the owner; answers them as stored
//   await stack.stopWeb() / stack.startWeb()  stop or restart kivora-web (same port)
//   await stack.stopBackend() / stack.startBackend({ requireEmailConfirmation, extraArgs })
//   await stack.stop()
//
//   const browser = await GuardedBrowser.start();   headless Chromium (playwright-core)
//     (or `new GuardedBrowser()`, later `await browser.start()`)
//     browser.context, await browser.newPage(url), browser.outside (pages' requests that tried to
//     leave 127.0.0.1; a proxy refuses them and any other traffic), browser.violations (content-policy violations), browser.errors (uncaught page
//     errors, and errors reported to the window); browser.assertClean() fails on any of them; await browser.stop()
//
//   await signInThroughPage(page, email, password)  the sign-in form, as a user fills it
//   await waitForToast(page, text | RegExp)    the notification shown; a timeout names the one shown instead
//
// Environment (set by tests/e2e/CMakeLists.txt): KIVORA_WEB, KIVORA_BACKEND, KIVORA_BACKEND_ORIGIN,
// KIVORA_PUBLISHABLE_KEY, KIVORA_SOURCE_DIR, KIVORA_ARTIFACTS.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { once } from 'node:events';
import { mkdtemp, readFile, readdir, rm } from 'node:fs/promises';
import { createServer } from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';
import { stopProcess } from './processes.mjs';

const env = (name) => {
  const value = process.env[name];
  assert.ok(value, `${name} must be set (tests/e2e/CMakeLists.txt sets it)`);
  return value;
};

export const artifacts = process.env.KIVORA_ARTIFACTS ?? path.join(os.tmpdir(), 'kivora-test-artifacts');

// fetch for the tests' own requests to the services they start. A synchronous step of the test
// process (psql, drawing the media) can hold its event loop past the servers' keep-alive delay;
// the connection the client then reuses was closed on the other side before the request left,
// so the request is sent once more on a fresh connection.
export async function serviceFetch(address, options) {
  try {
    return await fetch(address, options);
  } catch (failure) {
    if (!['ECONNRESET', 'UND_ERR_SOCKET'].includes(failure?.cause?.code)) throw failure;
    return fetch(address, options);
  }
}

let accounts = 0;
export function uniqueEmail(label = 'compte') {
  accounts += 1;
  return `${label}-${accounts}-${process.pid}@tests.kivora.local`;
}

// Starts `binary args` and resolves with the first line it prints that matches `pattern`.
function startPrinting(binary, args, pattern) {
  const child = spawn(binary, args, { stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    child.once('exit', (code) => reject(new Error(`${path.basename(binary)} ended with status ${code}`)));
    createInterface({ input: child.stdout }).on('line', (line) => {
      const match = pattern.exec(line);
      if (match) resolve({ child, match });
    });
  });
}

export class PageStack {
  static async start(options) {
    const stack = new PageStack(options);
    await stack.start();
    return stack;
  }

  // Nothing runs until `start`.
  constructor({ requireEmailConfirmation = false, backendPort = null } = {}) {
    this.requireEmailConfirmation = requireEmailConfirmation;
    this.backendPort = backendPort;
    this.jwtSecret = randomBytes(32).toString('hex');
    this.webPort = 0;
  }

  async start() {
    this.root = env('KIVORA_SOURCE_DIR');
    this.backendUrl = new URL(env('KIVORA_BACKEND_ORIGIN')).origin;
    this.publishableKey = env('KIVORA_PUBLISHABLE_KEY');
    this.work = await mkdtemp(path.join(os.tmpdir(), 'kivora-page-'));
    // A folder of its own, which pg-cluster hands to the postgres user when we are root.
    this.cluster = await mkdtemp(path.join(os.tmpdir(), 'kivora-page-pg-'));
    try {
      this.conninfo = execFileSync(path.join(this.root, 'scripts/pg-cluster'), ['start', this.cluster],
        { env: { ...process.env, PG_FSYNC: 'off' } }).toString().trim();
      execFileSync(path.join(this.root, 'supabase/apply.sh'), [this.conninfo]);
      await this.startBackend({ requireEmailConfirmation: this.requireEmailConfirmation });
      await this.startWeb();
    } catch (error) {
      await this.stop();
      throw error;
    }
  }

  // `extraArgs`: further options of the backend, for instance ['--jwt-expiry', '3'].
  async startBackend({ requireEmailConfirmation = false, extraArgs = [] } = {}) {
    const port = String(this.backendPort ?? (new URL(this.backendUrl).port || '80'));
    // The service connects as authenticator, which can only become anon or authenticated.
    const args = ['--port', port, '--data', path.join(this.work, 'data'), '--db', `${this.conninfo} user=authenticator`,
      '--jwt-secret', this.jwtSecret, '--publishable-key', this.publishableKey,
      // Every account of the tests signs up from this one address.
      '--sign-up-per-address', '1000000'];
    if (requireEmailConfirmation) args.push('--require-email-confirmation');
    args.push(...extraArgs);
    this.requireEmailConfirmation = requireEmailConfirmation;
    ({ child: this.backend } = await startPrinting(env('KIVORA_BACKEND'), args, /listening on http:\/\/127\.0\.0\.1:\d+/));
  }

  async stopBackend() {
    if (this.backend) await stopProcess(this.backend);
    this.backend = null;
  }

  async startWeb() {
    const { child, match } = await startPrinting(env('KIVORA_WEB'), ['--port', String(this.webPort)], /^(http:\/\/127\.0\.0\.1:(\d+)\/)$/);
    this.web = child;
    this.webUrl = match[1];
    this.webPort = Number(match[2]); // a restart serves the same origin, so its storage and worker stay
  }

  async stopWeb() {
    if (this.web) await stopProcess(this.web);
    this.web = null;
  }

  sql(text, variables = {}) {
    const args = ['-X', '-q', '-t', '-A', '-v', 'ON_ERROR_STOP=1'];
    for (const [name, value] of Object.entries(variables)) args.push('-v', `${name}=${value}`);
    return execFileSync('psql', [...args, this.conninfo], { input: text }).toString().trim();
  }

  async createAccount({ email = uniqueEmail(), password = `mot-de-passe-${randomBytes(6).toString('hex')}`,
    displayName = '', studioName = '', metadata = {}, admin = false } = {}) {
    const response = await serviceFetch(`${this.backendUrl}/auth/v1/signup`, {
      method: 'POST',
      headers: { apikey: this.publishableKey, 'content-type': 'application/json' },
      body: JSON.stringify({ email, password, data: { display_name: displayName, studio_name: studioName, ...metadata } }),
    });
    const answer = await response.json();
    assert.ok(response.ok, `sign-up of ${email}: ${JSON.stringify(answer)}`);
    const id = answer.user?.id ?? answer.id;
    if (this.requireEmailConfirmation) {
      this.sql(`update auth.users set email_confirmed_at = now() where id = :'id'`, { id });
    }
    if (admin) this.sql(`update public.profiles set role = 'admin' where id = :'id'`, { id });
    return { id, email, password, displayName };
  }

  // The backend "sends" mail as files in its data folder's outbox, named by their time.
  async mails(to) {
    const folder = path.join(this.work, 'data', 'outbox');
    const names = (await readdir(folder).catch(() => [])).filter((name) => name.endsWith('.eml')).sort();
    const texts = await Promise.all(names.map((name) => readFile(path.join(folder, name), 'utf8')));
    return texts.filter((text) => text.includes(`\r\nTo: <${to}>\r\n`));
  }

  createCreator(options = {}) {
    return this.createAccount({ displayName: 'Camille Créatrice', studioName: 'Atelier Lumen', ...options });
  }

  createAdministrator(options = {}) {
    return this.createAccount({ displayName: 'Alex Admin', ...options, admin: true });
  }

  // Inserts rows as the owner (row-level security does not apply) and answers them as stored.
  // Only the columns the rows name are written, so the others take their defaults.
  seed(table, rows) {
    const identifier = /^[a-z_][a-z0-9_]*$/;
    assert.match(table, identifier);
    const columns = [...new Set(rows.flatMap((row) => Object.keys(row)))];
    for (const column of columns) assert.match(column, identifier);
    const list = columns.map((c) => `"${c}"`).join(', ');
    const stored = this.sql(
      `with added as (insert into public.${table} (${list}) select ${list} from json_populate_recordset(null::public.${table}, :'rows') returning *)
       select coalesce(json_agg(added), '[]') from added`,
      { rows: JSON.stringify(rows) });
    return JSON.parse(stored);
  }

  async stop() {
    await this.stopWeb();
    await this.stopBackend();
    try {
      if (this.conninfo) execFileSync(path.join(this.root, 'scripts/pg-cluster'), ['stop', this.cluster]);
    } finally {
      for (const folder of [this.work, this.cluster]) {
        if (folder) await rm(folder, { recursive: true, force: true });
      }
    }
  }
}

// An HTTP proxy that refuses everything and notes what it was asked for. Chromium sends every
// request that is not for a loopback address through it, its own background traffic included,
// so that nothing reaches another host; the pages' requests are checked on their own.
async function startRefusingProxy(noted) {
  const server = createServer((request, response) => {
    noted.push(request.url);
    response.writeHead(403).end();
  });
  server.on('connect', (request, socket) => {
    noted.push(request.url);
    socket.end('HTTP/1.1 403 Forbidden\r\n\r\n');
  });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  return server;
}

const LOCAL_HOSTS = new Set(['127.0.0.1', 'localhost', '[::1]']);

export class GuardedBrowser {
  static async start() {
    const browser = new GuardedBrowser();
    await browser.start();
    return browser;
  }

  // Nothing runs until `start`.
  constructor() {
    this.outside = []; // the pages' requests for another host
    this.refused = []; // everything the proxy refused, the browser's own requests included
    this.violations = [];
    this.errors = [];
  }

  async start() {
    const browser = this;
    browser.proxy = await startRefusingProxy(browser.refused);
    browser.profile = await mkdtemp(path.join(os.tmpdir(), 'kivora-chromium-'));
    browser.context = await chromium.launchPersistentContext(browser.profile, {
      executablePath: '/usr/bin/chromium',
      headless: true,
      viewport: { width: 1440, height: 900 },
      locale: 'fr-FR',
      args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
        '--disable-component-update', '--disable-sync', '--disable-domain-reliability',
        '--disable-features=AutofillServerCommunication,OptimizationHints,MediaRouter', `--proxy-server=http://127.0.0.1:${browser.proxy.address().port}`],
    });
    browser.context.on('request', (request) => {
      const address = new URL(request.url());
      if ((address.protocol === 'http:' || address.protocol === 'https:' || address.protocol === 'ws:' ||
        address.protocol === 'wss:') && !LOCAL_HOSTS.has(address.hostname)) browser.outside.push(request.url());
    });
    await browser.context.exposeBinding('kivoraTestViolation', (_, text) => { browser.violations.push(text); });
    // Errors reported to the window without an exception (a resize observer's loop, for one):
    // thrown ones come as page errors.
    await browser.context.exposeBinding('kivoraTestWindowError', (_, text) => { browser.errors.push(text); });
    await browser.context.addInitScript(() => {
      document.addEventListener('securitypolicyviolation', (event) => {
        window.kivoraTestViolation(`${event.violatedDirective} ${event.blockedURI} ${event.sourceFile}:${event.lineNumber}`);
      });
      window.addEventListener('error', (event) => {
        if (event instanceof ErrorEvent && !event.error) window.kivoraTestWindowError(event.message);
      });
    });
  }

  async newPage(url, { width = 1440, height = 900 } = {}) {
    const page = await this.context.newPage();
    await page.setViewportSize({ width, height });
    page.on('pageerror', (error) => this.errors.push(error.message));
    if (url) await page.goto(url);
    return page;
  }

  assertClean() {
    assert.deepEqual(this.outside, [], 'requests that tried to leave 127.0.0.1');
    assert.deepEqual(this.violations, [], 'content-policy violations');
    assert.deepEqual(this.errors, [], 'uncaught errors of the page');
  }

  async stop() {
    await this.context?.close();
    this.proxy?.close();
    if (this.profile) await rm(this.profile, { recursive: true, force: true });
  }
}

export async function signInThroughPage(page, email, password) {
  if (!(await page.locator('#auth.active').count())) await page.click('#authBtn');
  await page.click('#loginTab');
  await page.fill('#email', email);
  await page.fill('#password', password);
  await page.click('#authSubmit');
}

export async function waitForToast(page, expected) {
  const pattern = expected instanceof RegExp ? { source: expected.source, flags: expected.flags } : null;
  try {
    await page.waitForFunction(({ text, pattern: re }) => {
      const box = document.getElementById('toast');
      if (box.classList.contains('hidden')) return false;
      return re ? new RegExp(re.source, re.flags).test(box.textContent) : box.textContent === text;
    }, { text: pattern ? null : expected, pattern }, { timeout: 120_000 });
  } catch (error) {
    const shown = await page.evaluate(() => {
      const box = document.getElementById('toast');
      return box.classList.contains('hidden') ? `(hidden) ${box.textContent}` : box.textContent;
    }).catch(() => '(page gone)');
    error.message = `waiting for the notification ${JSON.stringify(String(expected))}, shown: ${JSON.stringify(shown)}\n${error.message}`;
    throw error;
  }
}
