// The desktop window over the test site: window, page served from the asset table under the
// content policy, the bridge, the profile, and a clean exit.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { once } from 'node:events';
import { mkdir, mkdtemp, readdir, readFile, rm, writeFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { promisify } from 'node:util';
import { after, before, describe, it } from 'node:test';
import { Desktop, artifacts } from './lib/desktop.mjs';
import { stopProcess, waitFor } from './lib/processes.mjs';

const run = promisify(execFile);
const binary = process.env.KIVORA_DESKTOP;
assert.ok(binary, 'KIVORA_DESKTOP names the desktop executable under test');

let desktop;
before(async () => { desktop = await Desktop.start(binary); });
after(async () => { await desktop?.stop(); });

// A session bus of its own, without service activation, watched for the desktop notifications
// that the window sends.
async function startSessionBus(folder) {
  const config = path.join(folder, 'bus.conf');
  await writeFile(config, `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
  "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=${folder}/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>
`);
  const daemon = spawn('dbus-daemon', ['--nofork', '--print-address=1', `--config-file=${config}`],
    { stdio: ['ignore', 'pipe', 'inherit'] });
  const [address] = await once(createInterface({ input: daemon.stdout }), 'line');
  const monitor = spawn('dbus-monitor', ['--address', address, "interface='org.freedesktop.Notifications'"],
    { stdio: ['ignore', 'pipe', 'inherit'] });
  const bus = { address, calls: '', stop: async () => { await stopProcess(monitor); await stopProcess(daemon); } };
  monitor.stdout.on('data', (chunk) => { bus.calls += chunk; });
  await waitFor('the bus monitor', () => bus.calls.includes('NameAcquired'));
  return bus;
}

// Opens a session, runs `body` with it and checks that closing it ends the process with status 0.
async function withWindow(body, window = desktop) {
  const session = await window.open();
  try {
    await body(session);
  } finally {
    assert.equal(await session.close(), 0, 'exit status once the window has closed');
  }
}

// The top-level windows on the display whose name is `title`, as xwininfo lists them.
async function windowsNamed(title) {
  const { stdout } = await run('xwininfo', ['-root', '-tree'], { env: desktop.env });
  return stdout.split('\n').filter((line) => line.includes(`"${title}"`)).map((line) => line.trim().split(' ')[0]);
}

describe('desktop window', () => {
  it('has its title, size limits and icon, and closes with status 0', () => withWindow(async (session) => {
    const [window] = await windowsNamed('Kivora — Tessaly');
    assert.ok(window, 'a window titled "Kivora — Tessaly"');

    const start = await session.rect();
    assert.deepEqual([start.width, start.height], [1440, 900]);
    assert.deepEqual(await session.execute('return [innerWidth, innerHeight]'), [1440, 900]);
    // The system places the window; it is not centred on the 1920 × 1080 screen.
    assert.notDeepEqual([start.x, start.y], [240, 90]);

    const shrunk = await session.setRect({ width: 500, height: 400 });
    assert.deepEqual([shrunk.width, shrunk.height], [980, 650]);
    const resized = await session.setRect({ width: 1200, height: 800 });
    assert.deepEqual([resized.width, resized.height], [1200, 800]);

    const { stdout } = await run('xprop', ['-id', window, '_NET_WM_ICON'], { env: desktop.env, maxBuffer: 1 << 26 });
    const sizes = [...stdout.matchAll(/Icon \((\d+) x (\d+)\)/g)].map((m) => `${m[1]}x${m[2]}`);
    // The images of icons/icon.ico, smallest first; GDK leaves out those that would pass the X
    // server's request size (on Xvfb: the 256-pixel one).
    assert.deepEqual(sizes.slice(0, 5), ['16x16', '32x32', '48x48', '64x64', '128x128']);
  }));

  it('serves the page from the asset table under the completed policy', () => withWindow(async (session) => {
    assert.equal(await session.url(), 'kivora://app/index.html');
    const page = await session.execute(`
      const image = (id) => document.getElementById(id).naturalWidth;
      return {
        title: document.title,
        scripts: window.loadedScripts,
        background: getComputedStyle(document.body).backgroundColor,
        logo: image('logo'),
        banner: image('banner'),
        violations: window.policyViolations,
      };`);
    assert.deepEqual(page, {
      title: 'Kivora — Tessaly',
      scripts: ['premier', 'second'], // the two external scripts, allowed by their nonces
      background: 'rgb(9, 10, 18)', // the style element, allowed by its nonce
      logo: 256,
      banner: 1,
      violations: [],
    });
  }));

  it('answers every path with the resolved file, its type and, for HTML, fresh nonces', () => withWindow(async (session) => {
    const responses = await session.executeAsync(`
      const done = arguments[arguments.length - 1];
      const paths = ['/', '/library', '/assets/', '/aide', '/guide/', '/LISEZ-MOI.txt', '/notes%20de%20version.txt',
                     '/catalog.json?x=1', '/manifest.webmanifest', '/supabase/migrations/20261122_exemple.sql',
                     '/Kivora-Setup.msi'];
      Promise.all(paths.map(async (path) => {
        const response = await fetch(path);
        const bytes = new Uint8Array(await response.clone().arrayBuffer());
        return { path, status: response.status, type: response.headers.get('content-type'),
                 policy: response.headers.get('content-security-policy'), text: await response.text(),
                 head: Array.from(bytes.slice(0, 8), (b) => b.toString(16).padStart(2, '0')).join('') };
      })).then(done, (error) => done(String(error)));`);
    const byPath = Object.fromEntries(responses.map((r) => [r.path, r]));
    const expected = {
      '/': ['text/html', true],
      '/library': ['text/html', true],
      '/assets/': ['text/html', true],
      '/aide': ['text/html', true],
      '/guide/': ['text/html', true],
      '/LISEZ-MOI.txt': ['text/plain', false],
      '/notes%20de%20version.txt': ['text/plain', false],
      '/catalog.json?x=1': ['application/json', false],
      '/manifest.webmanifest': ['text/html', false],
      '/supabase/migrations/20261122_exemple.sql': ['text/html', false],
      '/Kivora-Setup.msi': ['application/x-ole-storage', false],
    };
    for (const [requested, [type, html]] of Object.entries(expected)) {
      const response = byPath[requested];
      assert.equal(response.status, 200, requested);
      assert.equal(response.type, type, requested);
      assert.equal(response.policy !== null, html, requested);
    }
    assert.match(byPath['/notes%20de%20version.txt'].text, /^Notes de version/);
    assert.match(byPath['/aide'].text, /Aide du site d’essai/);
    assert.match(byPath['/guide/'].text, /Guide du site d’essai/);
    assert.equal(byPath['/Kivora-Setup.msi'].head, 'd0cf11e0a1b11ae1');

    // Each HTML response draws its own nonces, and the page text carries those of its header.
    const nonces = (text, pattern) => [...text.matchAll(pattern)].map((m) => m[1]);
    const seen = new Set();
    for (const requested of ['/', '/library', '/assets/']) {
      const { text, policy } = byPath[requested];
      const inText = nonces(text, /<(?:script|style) nonce="(\d+)"/g);
      assert.equal(inText.length, 3, requested);
      assert.deepEqual(nonces(policy, /'nonce-(\d+)'/g).sort(), [...inText].sort(), requested);
      for (const nonce of inText) {
        assert.ok(!seen.has(nonce), `nonce ${nonce} drawn twice`);
        seen.add(nonce);
      }
    }
  }));

  it('keeps the policy strict: injected inline code and attributes do not run', () => withWindow(async (session) => {
    await session.execute(`
      const script = document.createElement('script');
      script.textContent = 'window.injected = true';
      document.body.append(script);
      const button = document.createElement('button');
      button.id = 'injectedButton';
      button.setAttribute('onclick', 'window.clickedInline = true');
      button.textContent = 'injecté';
      document.body.append(button);
      document.getElementById('heading').setAttribute('style', 'color: rgb(255, 0, 0)');`);
    await session.click('#injectedButton');
    const violations = await session.waitForScript('three policy violations',
      'return window.policyViolations.length >= 3 && window.policyViolations');
    assert.deepEqual(await session.execute(`return [window.injected, window.clickedInline,
      getComputedStyle(document.getElementById('heading')).color]`), [null, null, 'rgb(238, 240, 255)']);
    assert.ok(violations.some((v) => v.startsWith('script-src-elem') || v.startsWith('script-src ')), violations.join());
    assert.ok(violations.some((v) => v.startsWith('script-src-attr') || v.startsWith('script-src ')), violations.join());
    assert.ok(violations.some((v) => v.startsWith('style-src-attr') || v.startsWith('style-src ')), violations.join());
  }));

  it('runs a markup button and a bridge round trip with the members in order', async () => {
    const game = {
      game_id: 'g-1', slug: 'foret', title: 'Forêt « nocturne »', version: '1.2.0',
      install_dir: '/jeux/foret', executable: '/jeux/foret/foret.exe', cover_url: '',
    };
    await mkdir(desktop.dataFolder, { recursive: true });
    await writeFile(path.join(desktop.dataFolder, 'installed-games.json'), JSON.stringify([game], null, 2));
    try {
      await withWindow(async (session) => {
        await session.click('#countButton');
        await session.click('#countButton');
        assert.equal(await session.text('#count'), '2');
        assert.equal(await session.execute(`return getComputedStyle(document.getElementById('count')).fontWeight`), '700');

        await session.click('#listGamesButton');
        const shown = await session.waitForScript('the bridge answer',
          `return document.getElementById('bridgeResult').textContent`);
        assert.equal(shown, JSON.stringify([game]));

        const outcomes = await session.executeAsync(`
          const done = arguments[arguments.length - 1];
          const settle = (promise) => promise.then((value) => ({ value }), (reason) => ({ reason, kind: typeof reason }));
          Promise.all([
            settle(kivoraBridge.invoke('list_installed_games')),
            settle(kivoraBridge.invoke('launch_game', { slug: 'absent' })),
            settle(kivoraBridge.invoke('launch_game', {})),
            settle(kivoraBridge.invoke('List_installed_games')),
          ]).then(done);`);
        assert.deepEqual(outcomes[0], { value: [game] });
        assert.deepEqual(outcomes[1], { reason: 'Jeu non installé', kind: 'string' });
        assert.equal(outcomes[2].kind, 'string');
        assert.equal(outcomes[2].reason,
          'invalid args `slug` for command `launch_game`: command launch_game missing required key slug');
        assert.equal(outcomes[3].kind, 'string');
        assert.match(outcomes[3].reason, /List_installed_games/);

        // A call that does not come through the bridge object is refused.
        const forged = await session.executeAsync(`
          const done = arguments[arguments.length - 1];
          window.webkit.messageHandlers.kivora
            .postMessage(JSON.stringify({ command: 'uninstall_game', arguments: { slug: 'foret' } }))
            .then((answer) => done(JSON.parse(answer)), (error) => done(String(error)));`);
        assert.equal(forged.ok, false);
        assert.deepEqual(await session.executeAsync(
          `kivoraBridge.invoke('list_installed_games').then(arguments[arguments.length - 1])`), [game]);

        await writeFile(path.join(artifacts, 'desktop-window.png'), await session.screenshot());
      });
    } finally {
      await rm(path.join(desktop.dataFolder, 'installed-games.json'), { force: true });
    }
  });

  it('keeps the window responsive while an installation downloads, and answers in call order', async () => {
    const origin = new URL(process.env.KIVORA_BACKEND_ORIGIN ?? 'http://127.0.0.1:54321');
    const work = await mkdtemp(path.join(os.tmpdir(), 'kivora-build-'));
    await mkdir(path.join(work, 'Jeu'));
    await writeFile(path.join(work, 'Jeu', 'jeu.exe'), 'MZ');
    await run('zip', ['-q', '-r', 'build.zip', 'Jeu'], { cwd: work });
    const archive = await readFile(path.join(work, 'build.zip'));

    let release;
    const released = new Promise((resolve) => { release = resolve; });
    let requested;
    const asked = new Promise((resolve) => { requested = resolve; });
    const server = createServer(async (request, response) => {
      // The page itself also asks the backend origin for its catalogue: only the build is held.
      if (!request.url.startsWith('/storage/v1/object/sign/game-builds/')) {
        response.writeHead(404, { 'content-type': 'application/json' });
        response.end('{"message":"absent"}');
        return;
      }
      requested(request.url);
      await released;
      response.writeHead(200, { 'content-type': 'application/zip', 'content-length': archive.length });
      response.end(archive);
    });
    // The port may still hold the closed connections of a backend that served on it just before.
    await waitFor('the backend origin\'s port', () => new Promise((resolve) => {
      const refused = () => resolve(false);
      server.once('error', refused);
      server.listen(Number(origin.port), origin.hostname, () => {
        server.off('error', refused);
        resolve(true);
      });
    }), 120_000);
    try {
      await withWindow(async (session) => {
        await session.execute(`
          window.order = [];
          window.progress = [];
          kivoraBridge.on('install-progress', (detail) => window.progress.push(detail));
          window.installing = kivoraBridge.invoke('install_game', {
            signedUrl: '${origin.origin}/storage/v1/object/sign/game-builds/u/g/build.zip?token=t',
            slug: 'jeu-essai', title: 'Jeu d’essai', version: '1.0.0', gameId: 'g-9', coverUrl: '' })
            .then((game) => { window.order.push('install'); return game; });
          window.listing = kivoraBridge.invoke('list_installed_games')
            .then((games) => { window.order.push('list'); return games; });`);
        assert.match(await asked, /^\/storage\/v1\/object\/sign\/game-builds\//);

        // The download is held open: the window still takes clicks and runs the page.
        await session.click('#countButton');
        assert.equal(await session.text('#count'), '1');
        assert.deepEqual(await session.execute('return window.order'), []);

        release();
        const [installed, listed] = await session.executeAsync(`
          Promise.all([window.installing, window.listing]).then(arguments[arguments.length - 1])`);
        assert.deepEqual(await session.execute('return window.order'), ['install', 'list']);
        assert.equal(installed.slug, 'jeu-essai');
        assert.deepEqual(listed, [installed]);

        // Progress reached the page in order, each phase ending at the whole.
        const progress = await session.waitForScript('the last progress event', `
          const last = window.progress.at(-1);
          return last && last.phase === 'unpack' && last.percent === 100 && window.progress`);
        assert.deepEqual(progress[0], {
          slug: 'jeu-essai', phase: 'download', done: 0, total: archive.length, percent: 0 });
        assert.deepEqual(progress.find((p) => p.phase === 'download' && p.percent === 100), {
          slug: 'jeu-essai', phase: 'download', done: archive.length, total: archive.length, percent: 100 });
        const phases = progress.map((p) => p.phase);
        assert.deepEqual(phases, [...phases].sort(), 'download events, then unpack events');
        assert.deepEqual(progress.at(-1), { slug: 'jeu-essai', phase: 'unpack', done: 2, total: 2, percent: 100 });
      });
    } finally {
      server.close();
      await rm(work, { recursive: true, force: true });
      await rm(path.join(desktop.dataFolder, 'installed-games.json'), { force: true });
    }
  });

  it('cancels an installation at once, beside the queue, and keeps the installed game', async () => {
    const origin = new URL(process.env.KIVORA_BACKEND_ORIGIN ?? 'http://127.0.0.1:54321');
    const work = await mkdtemp(path.join(os.tmpdir(), 'kivora-build-'));
    await writeFile(path.join(work, 'jeu.exe'), 'MZ');
    await run('zip', ['-q', 'build.zip', 'jeu.exe'], { cwd: work });
    const archive = await readFile(path.join(work, 'build.zip'));

    // The first build comes at once; the second sends half of itself and then nothing.
    const server = createServer((request, response) => {
      response.writeHead(200, { 'content-type': 'application/zip', 'content-length': archive.length, etag: '"b"' });
      if (request.url.includes('/v1.zip')) response.end(archive);
      else response.write(archive.subarray(0, archive.length / 2));
    });
    server.listen(Number(origin.port), origin.hostname);
    await once(server, 'listening');
    const install = (build) => `kivoraBridge.invoke('install_game', {
      signedUrl: '${origin.origin}/storage/v1/object/sign/game-builds/u/g/${build}?token=t',
      slug: 'jeu-annule', title: 'Jeu annulé', version: '1', gameId: 'g-7', coverUrl: '' })`;
    try {
      await withWindow(async (session) => {
        const first = await session.executeAsync(`${install('v1.zip')}.then(arguments[arguments.length - 1])`);
        assert.equal(first.slug, 'jeu-annule');

        await session.execute(`
          window.progress = [];
          kivoraBridge.on('install-progress', (detail) => window.progress.push(detail));
          window.outcome = ${install('v2.zip')}.then(
            () => 'installed', (reason) => ({ reason, at: performance.now() }));`);
        await session.waitForScript('bytes of the second build', `
          return window.progress.some((p) => p.phase === 'download')`);
        const cancelled = await session.executeAsync(`
          const done = arguments[arguments.length - 1];
          const asked = performance.now();
          kivoraBridge.invoke('cancel_install', { slug: 'jeu-annule' }).then(async (answer) => {
            const answered = performance.now();
            const outcome = await window.outcome;
            done({ answer, answeredMs: answered - asked, stoppedMs: outcome.at - asked, reason: outcome.reason });
          });`);
        assert.equal(cancelled.answer, null);
        assert.equal(cancelled.reason, 'Installation annulée.');
        assert.ok(cancelled.stoppedMs < 1000, `stopped after ${cancelled.stoppedMs} ms`);

        const listed = await session.executeAsync(`
          kivoraBridge.invoke('list_installed_games').then(arguments[arguments.length - 1])`);
        assert.deepEqual(listed, [first]);
        assert.equal(await readFile(first.executable, 'utf8'), 'MZ');
      });
    } finally {
      server.closeAllConnections();
      server.close();
      await rm(work, { recursive: true, force: true });
      await rm(path.join(desktop.dataFolder, 'installed-games.json'), { force: true });
    }
  });

  it('gives the bridge and its events to the application\'s top frame only', async () => {
    const origin = new URL(process.env.KIVORA_BACKEND_ORIGIN ?? 'http://127.0.0.1:54321');
    // A frame of another origin (the backend's, which the policy lets the page frame) reports
    // what it finds, and what a message of its own to the native side gets.
    const frame = `<!doctype html><script>
      const handler = window.webkit?.messageHandlers?.kivora;
      const report = (forged) => parent.postMessage({ bridge: typeof window.kivoraBridge, forged }, '*');
      if (!handler) report('no handler');
      else handler.postMessage(JSON.stringify({ listen: true })).then((a) => report(JSON.parse(a)), (e) => report(String(e)));
    </script>`;
    const server = createServer((request, response) => {
      response.writeHead(200, { 'content-type': 'text/html' });
      response.end(frame);
    });
    server.listen(Number(origin.port), origin.hostname);
    await once(server, 'listening');
    try {
      await withWindow(async (session) => {
        const seen = await session.executeAsync(`
          const done = arguments[arguments.length - 1];
          const own = document.createElement('iframe');
          own.src = './aide.html';
          own.addEventListener('load', () => {
            const sameOrigin = typeof own.contentWindow.kivoraBridge;
            addEventListener('message', (event) => done({ sameOrigin, other: event.data }), { once: true });
            const other = document.createElement('iframe');
            other.src = '${origin.origin}/frame.html';
            document.body.append(other);
          });
          document.body.append(own);`);
        assert.equal(seen.sameOrigin, 'undefined', 'no bridge in a frame of the application');
        assert.equal(seen.other.bridge, 'undefined', 'no bridge in a frame of another origin');
        if (seen.other.forged !== 'no handler') assert.equal(seen.other.forged.ok, false);

        // Without the run's token, the top frame itself gets no events either.
        const forged = await session.executeAsync(`
          window.webkit.messageHandlers.kivora.postMessage(JSON.stringify({ listen: true }))
            .then((answer) => arguments[arguments.length - 1](JSON.parse(answer)))`);
        assert.equal(forged.ok, false);
        assert.equal(await session.execute(`return typeof kivoraBridge.on`), 'function');
      });
    } finally {
      server.closeAllConnections();
      server.close();
    }
  });

  it('keeps local storage from one run to the next', async () => {
    await withWindow((session) => session.execute(`localStorage.setItem('kivora_favorites_v1', '["g-1"]')`));
    await withWindow(async (session) => {
      assert.equal(await session.execute(`return localStorage.getItem('kivora_favorites_v1')`), '["g-1"]');
    });
  });

  it('leaves the zoom keys without effect', () => withWindow(async (session) => {
    const before = await session.execute('return [innerWidth, devicePixelRatio]');
    await session.keys([
      { type: 'keyDown', value: '\uE009' }, { type: 'keyDown', value: '+' }, { type: 'keyUp', value: '+' },
      { type: 'keyDown', value: '=' }, { type: 'keyUp', value: '=' }, { type: 'keyUp', value: '\uE009' },
    ]);
    assert.deepEqual(await session.execute('return [innerWidth, devicePixelRatio]'), before);
  }));
});

describe('downloads of the desktop window', () => {
  let downloading;
  let bus;
  let busFolder;
  before(async () => {
    busFolder = await mkdtemp(path.join(os.tmpdir(), 'kivora-bus-'));
    bus = await startSessionBus(busFolder);
    downloading = await Desktop.start(binary, { env: { DBUS_SESSION_BUS_ADDRESS: bus.address } });
  });
  after(async () => {
    try {
      await downloading?.stop();
    } finally {
      await bus?.stop();
      await rm(busFolder, { recursive: true, force: true });
    }
  });

  it('saves a downloaded file in the download folder under a free name, and says where', async () => {
    const downloads = path.join(downloading.home, 'Téléchargements');
    await mkdir(downloading.env.XDG_CONFIG_HOME, { recursive: true });
    await writeFile(path.join(downloading.env.XDG_CONFIG_HOME, 'user-dirs.dirs'), 'XDG_DOWNLOAD_DIR="$HOME/Téléchargements"\n');
    await mkdir(downloads, { recursive: true });
    await writeFile(path.join(downloads, 'Kivora-Setup.msi'), 'déjà là');
    try {
      await withWindow(async (session) => {
        await session.click('#downloadLink');
        const saved = path.join(downloads, 'Kivora-Setup (2).msi');
        await waitFor('the notification', () => bus.calls.includes('Téléchargement terminé'));
        const file = await readFile(saved);
        assert.equal(file.length, 4096);
        assert.equal(file.subarray(0, 8).toString('hex'), 'd0cf11e0a1b11ae1');
        assert.equal(await readFile(path.join(downloads, 'Kivora-Setup.msi'), 'utf8'), 'déjà là');
        assert.ok(bus.calls.includes(`string "Kivora-Setup (2).msi est enregistré dans ${downloads}."`), bus.calls);
        assert.equal(await session.url(), 'kivora://app/index.html');

        // A file the application does not carry is not saved as the page under its name.
        await session.execute(`const a = document.createElement('a');
          a.id = 'absentLink'; a.href = './Absent.msi'; a.download = ''; a.textContent = 'absent';
          document.body.prepend(a);`);
        await session.click('#absentLink');
        await waitFor('the refusal', () => bus.calls.includes('Téléchargement impossible'));
        assert.ok(bus.calls.includes('string "ce fichier n’existe pas dans l’application."'), bus.calls);
        assert.deepEqual((await readdir(downloads)).sort(), ['Kivora-Setup (2).msi', 'Kivora-Setup.msi']);
      }, downloading);
    } finally {
      await rm(path.join(downloading.env.XDG_CONFIG_HOME, 'user-dirs.dirs'), { force: true });
    }
  });
});

describe('desktop command line', () => {
  // Runs the executable to its end without a display; answers its status and output.
  const runAlone = (args, env) => new Promise((resolve) => {
    execFile(binary, args, { env }, (error, stdout, stderr) =>
      resolve({ status: error ? error.code : 0, stdout, stderr }));
  });
  const noDisplay = { PATH: process.env.PATH, HOME: process.env.HOME ?? '/tmp' };

  it('answers --help and refuses unknown options', async () => {
    const help = await runAlone(['--help'], noDisplay);
    assert.equal(help.status, 0);
    assert.match(help.stdout, /^Usage: kivora \[--automation\]/);
    const unknown = await runAlone(['--fullscreen'], noDisplay);
    assert.equal(unknown.status, 2);
    assert.match(unknown.stderr, /unknown option --fullscreen/);
  });

  it('ends with status 101 and says why when the window cannot be set up', async () => {
    const cases = [
      [noDisplay, 'error while running Kivora: cannot open a display: DISPLAY is not set\n'],
      [{ ...noDisplay, DISPLAY: ':9999' }, 'error while running Kivora: cannot open display :9999\n'],
    ];
    for (const [env, message] of cases) {
      const { status, stderr } = await runAlone([], { ...env, GDK_BACKEND: 'x11' });
      assert.equal(status, 101);
      assert.ok(stderr.endsWith(message), stderr);
    }
  });
});
