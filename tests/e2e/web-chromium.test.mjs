// kivora-web serving the test site to headless Chromium: the same resolution, content types and
// completed policy as the desktop window, and a page that loads with no policy violation; files
// sent packed or plain, validators, cache lifetimes, and a page that still runs once revalidated.
import assert from 'node:assert/strict';
import { mkdir, writeFile } from 'node:fs/promises';
import { get } from 'node:http';
import { brotliDecompressSync } from 'node:zlib';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { waitFor } from './lib/processes.mjs';
import { startChromium, startWebHost } from './lib/web.mjs';

const binary = process.env.KIVORA_WEB;
assert.ok(binary, 'KIVORA_WEB names the web host under test');
const artifacts = process.env.KIVORA_ARTIFACTS;

let host;
let chromium;
before(async () => {
  host = await startWebHost(binary);
  chromium = await startChromium();
});
after(async () => {
  await chromium?.stop();
  await host?.stop();
});

// A page whose policy violations, console errors and script errors are all recorded from the start.
async function openPage(route = '/') {
  const page = await chromium.context.newPage();
  const problems = [];
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(`console: ${message.text()}`);
  });
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  await page.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (event) => {
      console.error(`violation ${event.violatedDirective} ${event.blockedURI}`);
    });
  });
  const response = await page.goto(host.url + route.slice(1));
  return { page, problems, response };
}

// One request with exactly these headers; the body as it came over the wire.
function request(route, headers = {}) {
  return new Promise((resolve, reject) => {
    get(host.url + route.slice(1), { headers, agent: false }, (response) => {
      const chunks = [];
      response.on('data', (chunk) => chunks.push(chunk));
      response.on('end', () => resolve({ status: response.statusCode, headers: response.headers, body: Buffer.concat(chunks) }));
    }).on('error', reject);
  });
}

const HASHED = '/assets/notes.b165e6a06f7c58c3.txt';

describe('kivora-web', () => {
  it('answers --help', async () => {
    const { execFile } = await import('node:child_process');
    const output = await new Promise((resolve, reject) => execFile(binary, ['--help'],
      (error, stdout) => (error ? reject(error) : resolve(stdout))));
    assert.match(output, /^Usage: kivora-web/);
  });

  it('serves each path with its file, content type and, for HTML, a completed policy', async () => {
    const cases = [
      ['/', 200, 'text/html', true, /Kivora — site d’essai/],
      ['/library', 200, 'text/html', true, /Kivora — site d’essai/],
      ['/assets/', 200, 'text/html', true, /Kivora — site d’essai/],
      ['/aide', 200, 'text/html', true, /Aide du site d’essai/],
      ['/guide/', 200, 'text/html', true, /Guide du site d’essai/],
      ['/LISEZ-MOI.txt?lang=fr#haut', 200, 'text/plain', false, /^Site d’essai de Kivora/],
      ['/notes%20de%20version.txt', 200, 'text/plain', false, /^Notes de version/],
      ['/catalog.json', 200, 'application/json', false, /"games"/],
      ['/sw.js', 200, 'text/javascript', false, /kivora-shell-v1/],
      ['/manifest.webmanifest', 200, 'text/html', false, /"short_name": "Kivora"/],
      ['/supabase/migrations/20261122_exemple.sql', 200, 'text/html', false, /^-- Script/],
      ['/assets/logo.png', 200, 'image/png', false, null],
      ['/assets/featured-world.webp', 200, 'image/webp', false, null],
      ['/Kivora-Setup.msi', 200, 'application/x-ole-storage', false, null],
    ];
    for (const [route, status, type, html, text] of cases) {
      const response = await fetch(host.url + route.slice(1));
      assert.equal(response.status, status, route);
      assert.equal(response.headers.get('content-type'), type, route);
      assert.equal(response.headers.has('content-security-policy'), html, route);
      const body = Buffer.from(await response.arrayBuffer());
      if (text) assert.match(body.toString('utf8'), text, route);
      if (route === '/Kivora-Setup.msi') {
        assert.equal(body.subarray(0, 8).toString('hex'), 'd0cf11e0a1b11ae1');
        assert.equal(body.length, 4096);
      }
    }
  });

  it('sends files packed to Brotli clients, plain to others, and nothing to a current copy', async () => {
    const chromium = 'gzip, deflate, br, zstd';
    const forever = 'public, max-age=31536000, immutable';
    // [path, Accept-Encoding, coding sent, Cache-Control]
    const cases = [
      ['/', chromium, 'br', 'no-cache'],
      ['/', 'gzip, deflate', undefined, 'no-cache'],
      ['/vendor/premier.js', chromium, 'br', 'no-cache'],
      ['/vendor/premier.js', 'br;q=0, gzip', undefined, 'no-cache'],
      ['/catalog.json', 'br', 'br', 'no-cache'],
      ['/catalog.json', '', undefined, 'no-cache'],
      [HASHED, chromium, 'br', forever],
      [HASHED, '', undefined, forever],
      // Brotli would make this one larger: plain to everyone.
      ['/assets/featured-world.webp', chromium, undefined, 'no-cache'],
    ];
    for (const [route, accept, coding, cache] of cases) {
      const what = `${route} (${accept})`;
      const answer = await request(route, accept ? { 'accept-encoding': accept } : {});
      assert.equal(answer.status, 200, what);
      assert.equal(answer.headers['content-encoding'], coding, what);
      assert.equal(answer.headers['cache-control'], cache, what);
      assert.equal(Number(answer.headers['content-length']), answer.body.length, what);
      assert.equal(answer.headers['content-security-policy'] !== undefined, route === '/', what);
      const plain = coding === 'br' ? brotliDecompressSync(answer.body) : answer.body;
      if (route !== '/') {
        const file = await request(route);
        assert.ok(plain.equals(file.body), what);
      } else {
        assert.match(plain.toString('utf8'), /Kivora — site d’essai/);
      }
      if (coding === 'br') assert.ok(answer.body.length < plain.length, what);

      // The same tag asked back: 304, no body, no new policy for a page kept with its own nonces.
      const tag = answer.headers.etag;
      assert.match(tag, /^W\/"[0-9a-f]{32}"$/, what);
      const current = await request(route, { 'accept-encoding': accept, 'if-none-match': tag });
      assert.equal(current.status, 304, what);
      assert.equal(current.body.length, 0, what);
      assert.equal(current.headers.etag, tag, what);
      assert.equal(current.headers['cache-control'], cache, what);
      assert.equal(current.headers['content-security-policy'], undefined, what);
      assert.equal((await request(route, { 'if-none-match': 'W/"autre"' })).status, 200, what);
    }
  });

  it('keeps named files without asking, revalidates the rest, and the revalidated page still runs', async () => {
    const { page, problems } = await openPage('/');
    const cdp = await page.context().newCDPSession(page);
    try {
      // Without the service worker, the page's own requests meet the browser's cache directly.
      await page.addInitScript(() => { navigator.serviceWorker.register = () => new Promise(() => {}); });
      await page.evaluate(() => navigator.serviceWorker.ready.then((registration) => registration.unregister()));
      await cdp.send('Network.enable');
      // What crossed the wire, per path: the status of each answer (a copy used without asking
      // sends nothing; the browser reports a revalidated copy as 200, the wire says 304).
      const paths = new Map();
      const wire = [];
      cdp.on('Network.requestWillBeSent', ({ requestId, request: sent }) => paths.set(requestId, new URL(sent.url).pathname));
      cdp.on('Network.responseReceivedExtraInfo', ({ requestId, statusCode }) => wire.push([requestId, statusCode]));
      const sentFor = (route) => wire.filter(([id]) => paths.get(id) === route).map(([, status]) => status);
      await page.reload();
      await waitFor('the page revalidated', () => sentFor('/').length > 0);
      assert.deepEqual(sentFor('/'), [304]);
      // The copy kept its nonces and the policy that names them: every script ran, no violation.
      assert.deepEqual(await page.evaluate(() => window.loadedScripts), ['premier', 'second']);
      await page.click('#countButton');
      assert.equal(await page.textContent('#count'), '1');
      assert.deepEqual(await page.evaluate(() => window.policyViolations), []);

      const fetchTwice = (route) => page.evaluate(async (url) => {
        const texts = [await (await fetch(url)).text(), await (await fetch(url)).text()];
        return texts[0].length > 0 && texts[0] === texts[1];
      }, route);
      assert.ok(await fetchTwice(HASHED));
      assert.ok(await fetchTwice('/LISEZ-MOI.txt'));
      // Events arrive in order: once the second file's are in, so are the first's.
      await waitFor('the revalidation', () => sentFor('/LISEZ-MOI.txt').length === 2);
      assert.deepEqual(sentFor('/LISEZ-MOI.txt'), [200, 304], 'revalidated before each use');
      assert.deepEqual(sentFor(HASHED), [200], 'kept a year: asked once');
      assert.deepEqual(problems, []);
    } finally {
      await cdp.detach();
      await page.close();
    }
  });

  it('draws fresh nonces per response, the same in the text and in the header', async () => {
    const seen = new Set();
    for (let load = 0; load < 3; load += 1) {
      const response = await fetch(host.url);
      const text = await response.text();
      const policy = response.headers.get('content-security-policy');
      const inText = [...text.matchAll(/<(script|style) nonce="(\d+)"/g)];
      const scriptSrc = policy.split(';').map((d) => d.trim()).find((d) => d.startsWith('script-src '));
      const styleSrc = policy.split(';').map((d) => d.trim()).find((d) => d.startsWith('style-src '));
      const scriptNonces = inText.filter((m) => m[1] === 'script').map((m) => `'nonce-${m[2]}'`);
      const styleNonces = inText.filter((m) => m[1] === 'style').map((m) => `'nonce-${m[2]}'`);
      assert.equal(scriptNonces.length, 2);
      assert.equal(styleNonces.length, 1);
      assert.ok(scriptSrc.includes(scriptNonces.join(' ')), scriptSrc);
      assert.ok(styleSrc.endsWith(styleNonces[0]), styleSrc);
      for (const nonce of [...scriptNonces, ...styleNonces]) {
        assert.ok(!seen.has(nonce), `${nonce} drawn twice`);
        seen.add(nonce);
      }
    }
  });

  it('loads the page in Chromium with no violation and every control working', async () => {
    const { page, problems, response } = await openPage('/');
    try {
      assert.ok(response.headers()['content-security-policy'].includes("'nonce-"));
      // Served over loopback http, a secure context: the service worker registers.
      await page.evaluate(() => navigator.serviceWorker.ready);
      const state = await page.evaluate(() => ({
        scripts: window.loadedScripts,
        background: getComputedStyle(document.body).backgroundColor,
        logo: document.getElementById('logo').naturalWidth,
        banner: document.getElementById('banner').naturalWidth,
        download: !document.getElementById('downloadLink').classList.contains('hidden'),
      }));
      assert.deepEqual(state, {
        scripts: ['premier', 'second'], background: 'rgb(9, 10, 18)', logo: 256, banner: 1, download: true,
      });

      await page.click('#countButton');
      assert.equal(await page.textContent('#count'), '1');
      // No bridge in a browser: the page says the desktop application is needed.
      await page.click('#listGamesButton');
      assert.equal(await page.textContent('#bridgeResult'), 'Application de bureau requise');

      if (artifacts) {
        await mkdir(artifacts, { recursive: true });
        await writeFile(path.join(artifacts, 'web-chromium.png'), await page.screenshot());
      }
      assert.deepEqual(problems, []);
    } finally {
      await page.close();
    }
  });

  it('blocks code and styles injected into the page', async () => {
    const { page, problems } = await openPage('/library');
    try {
      await page.evaluate(() => {
        const script = document.createElement('script');
        script.textContent = 'window.injected = true';
        document.body.append(script);
        document.getElementById('heading').setAttribute('style', 'color: rgb(255, 0, 0)');
      });
      const outcome = await page.evaluate(() => ({
        injected: window.injected ?? null,
        color: getComputedStyle(document.getElementById('heading')).color,
      }));
      assert.deepEqual(outcome, { injected: null, color: 'rgb(238, 240, 255)' });
      // Violations are reported after the fact.
      await waitFor('both violations', () =>
        problems.some((p) => p.includes('violation script-src')) && problems.some((p) => p.includes('violation style-src')));
    } finally {
      await page.close();
    }
  });
});
