// The page in the real desktop window under Xvfb, driven by WebKitWebDriver, talking to the local
// backend on a private cluster: its own files only, no policy violation, sign-in, the library
// through the native bridge with the confirmation dialog, and links handed to the browser.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { createServer } from 'node:http';
import { chmod, mkdir, readFile, rm, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { after, before, describe, it } from 'node:test';
import { Desktop, artifacts } from './lib/desktop.mjs';
import { PageStack } from './lib/page-stack.mjs';
import { waitFor } from './lib/processes.mjs';

const binary = process.env.KIVORA_DESKTOP;
assert.ok(binary, 'KIVORA_DESKTOP names the desktop executable under test');

let stack;
let desktop;
let browserLog;
before(async () => {
  stack = await PageStack.start();
  desktop = await Desktop.start(binary);
  // The user's default browser is a script that notes each address it is given.
  browserLog = path.join(desktop.home, 'browser.log');
  const browserScript = path.join(desktop.home, 'browser.sh');
  await writeFile(browserScript, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${browserLog}'\n`);
  await chmod(browserScript, 0o755);
  await mkdir(path.join(desktop.env.XDG_DATA_HOME, 'applications'), { recursive: true });
  await writeFile(path.join(desktop.env.XDG_DATA_HOME, 'applications', 'kivora-test-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=Navigateur d'essai\nExec=${browserScript} %u\n` +
    'MimeType=x-scheme-handler/http;x-scheme-handler/https;\n');
  await mkdir(desktop.env.XDG_CONFIG_HOME, { recursive: true });
  await writeFile(path.join(desktop.env.XDG_CONFIG_HOME, 'mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/http=kivora-test-browser.desktop\nx-scheme-handler/https=kivora-test-browser.desktop\n');
});
after(async () => {
  await desktop?.stop();
  await stack?.stop();
});

// The driver's log, where the window writes the page's console messages.
const consoleLog = () => readFile(path.join(artifacts, `${path.basename(binary)}.log`), 'utf8').catch(() => '');

// Each window starts signed out: the profile keeps the session of an earlier window otherwise.
async function withWindow(body) {
  const session = await desktop.open();
  try {
    await session.execute('localStorage.clear()');
    await session.send('POST', '/refresh', {});
    await session.waitForScript('the page to start', `return document.readyState === 'complete'
      && document.getElementById('state').textContent === '● Catalogue public'`);
    await body(session);
  } finally {
    assert.equal(await session.close(), 0, 'exit status once the window has closed');
  }
}

// Each test ends well within this, or fails instead of holding the suite.
const limit = { timeout: 150_000 };

const toastText = (session, text) => session.waitForScript(`the notification "${text}"`,
  `const box = document.getElementById('toast'); return !box.classList.contains('hidden') && box.textContent === arguments[0]`, text);

async function signIn(session, account) {
  await session.click('#authBtn');
  await session.type('#email', account.email);
  await session.type('#password', account.password);
  await session.click('#authSubmit');
  // The notification comes last, once the dashboard is open.
  await toastText(session, 'Connexion réussie.');
  assert.equal(await session.text('#state'), '● Connecté');
}

describe('the page in the desktop window', () => {
  it('loads only its own files, breaks no policy and signs in', limit, async () => {
    const account = await stack.createCreator();
    await withWindow(async (session) => {
      assert.equal(await session.url(), 'kivora://app/index.html');
      const page = await session.executeAsync(`const done = arguments[arguments.length - 1];
        document.fonts.ready.then(() => done({
          title: document.title,
          sections: document.querySelectorAll('.wrap > section.page').length,
          libraries: [typeof window.supabase.createClient, typeof window.tus?.Upload],
          fonts: [...document.fonts].filter((f) => f.status === 'loaded').map((f) => f.family),
          background: getComputedStyle(document.body).backgroundColor,
          header: document.getElementById('state').textContent,
          bridge: typeof window.kivoraBridge.invoke,
        }));`);
      assert.deepEqual({ ...page, fonts: [...new Set(page.fonts)].sort() }, {
        // The upload client comes only with the creator's pages.
        title: 'Kivora — Tessaly', sections: 15, libraries: ['function', 'undefined'], fonts: ['DM Sans', 'Space Grotesk'],
        background: 'rgb(9, 10, 18)', header: '● Catalogue public', bridge: 'function',
      });

      await writeFile(path.join(artifacts, 'page-desktop-home-1440.png'), await session.screenshot());
      await signIn(session, account);
      assert.equal(await session.text('#avatar'), 'C');
      await writeFile(path.join(artifacts, 'page-desktop-1440.png'), await session.screenshot());

      // Every file came from the application, every request went to the backend on loopback.
      const addresses = await session.execute(`return performance.getEntriesByType('resource').map((e) => e.name)`);
      const elsewhere = addresses.filter((a) => !a.startsWith('kivora://app/') && !a.startsWith(`${stack.backendUrl}/`) && !a.startsWith('data:'));
      assert.deepEqual(elsewhere, []);
      assert.ok(addresses.some((a) => a.startsWith(`${stack.backendUrl}/auth/v1/token`)), addresses.join('\n'));

      // The console reaches the log (checked with a probe), and it holds no policy violation.
      await session.execute(`console.log('kivora-console-probe')`);
      await waitFor('the console probe in the log', async () => (await consoleLog()).includes('kivora-console-probe'));
      const log = await consoleLog();
      assert.doesNotMatch(log, /Content Security Policy|Refused to (load|execute|apply)/i);
    });
  });

  it('lists, plays and uninstalls through the bridge, with a confirmation dialog', limit, async () => {
    const account = await stack.createCreator();
    const game = {
      game_id: 'g-7', slug: 'foret', title: 'Forêt « nocturne »', version: '1.2.0',
      install_dir: path.join(desktop.home, 'absent', 'foret'), executable: path.join(desktop.home, 'absent', 'foret', 'foret'),
      cover_url: '',
    };
    const registry = path.join(desktop.dataFolder, 'installed-games.json');
    await mkdir(desktop.dataFolder, { recursive: true });
    await writeFile(registry, JSON.stringify([game], null, 2));
    try {
      await withWindow(async (session) => {
        await signIn(session, account);
        await session.click('.side [data-go=library]');
        await session.waitForScript('the installed game', `return document.getElementById('libraryCount').textContent === '1 jeu installé'`);
        assert.deepEqual(await session.execute(`const card = document.querySelector('#libraryGames .library-card');
          return [card.querySelector('h3').textContent, card.querySelector('p').textContent,
                  card.querySelector('img').getAttribute('src').startsWith('data:image/svg+xml')]`),
        ['Forêt « nocturne »', 'Version 1.2.0 · Installé', true]);
        await writeFile(path.join(artifacts, 'page-desktop-library-1440.png'), await session.screenshot());

        // A failed launch shows the command's own text, as the bridge rejects with it.
        const expected = await session.executeAsync(`kivoraBridge.invoke('launch_game', { slug: 'foret' })
          .then(() => 'lancé', (reason) => reason).then(arguments[arguments.length - 1])`);
        assert.match(expected, /^Lancement impossible : /);
        await session.click('#libraryGames .btn.primary');
        await toastText(session, expected);

        await session.click('#libraryGames .btn.ghost');
        assert.equal(await session.alertText(), 'Désinstaller Forêt « nocturne » ?');
        await session.dismissAlert();
        assert.equal(JSON.parse(await readFile(registry, 'utf8')).length, 1, 'refused: nothing removed');

        await session.click('#libraryGames .btn.ghost');
        await session.acceptAlert();
        await session.waitForScript('the emptied library', `return document.getElementById('libraryCount').textContent === '0 jeu installé'`);
        assert.equal(await session.text('#libraryGames .empty'),
          'Aucun jeu installé pour le moment. Découvrez le catalogue et installez votre premier jeu.');
        assert.deepEqual(JSON.parse(await readFile(registry, 'utf8')), []);

        // A text prompt answers what was typed.
        await session.execute(`setTimeout(() => { window.answer = prompt('Motif du refus (visible au développeur) :'); }, 0)`);
        await waitFor('the prompt', () => session.alertText().catch(() => ''));
        assert.equal(await session.alertText(), 'Motif du refus (visible au développeur) :');
        await session.answerPrompt('Images floues');
        await session.acceptAlert();
        assert.equal(await session.execute('return window.answer'), 'Images floues');
      });
    } finally {
      await rm(registry, { force: true });
    }
  });

  it('reads and hashes a build in the page’s own worker, which the content policy admits', limit, async () => {
    // A real archive: one entry stored, one deflated (the window's own DecompressionStream).
    const exe = 'MZ'.padEnd(4000, 'programme ');
    const archive = execFileSync('/usr/bin/python3', ['-c', `
import sys, zipfile, io
out = io.BytesIO()
with zipfile.ZipFile(out, 'w') as z:
    z.writestr('Jeu/', '')
    z.writestr(zipfile.ZipInfo('Jeu/Jeu.exe'), sys.argv[1], compress_type=zipfile.ZIP_DEFLATED)
    z.writestr('Jeu/LISEZMOI.txt', 'Bonne partie.')
sys.stdout.buffer.write(out.getvalue())
`, exe]);
    const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');
    await withWindow(async (session) => {
      const answers = await session.executeAsync(`const done = arguments[arguments.length - 1];
        const bytes = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0));
        const answers = [];
        const worker = new Worker('./assets/build-release.js');
        worker.addEventListener('message', (event) => {
          answers.push(event.data);
          if (event.data.sha256 || event.data.error) done(answers);
        });
        worker.addEventListener('error', (event) => done([{ error: event.message || 'refused' }]));
        worker.postMessage({ file: new File([bytes], 'build.zip') });`, archive.toString('base64'));
      const manifest = JSON.stringify({ files: [
        { path: 'Jeu/Jeu.exe', size: exe.length, sha256: sha256(exe) },
        { path: 'Jeu/LISEZMOI.txt', size: 13, sha256: sha256('Bonne partie.') },
      ] });
      assert.deepEqual(answers, [
        { files: [{ path: 'Jeu/Jeu.exe', size: exe.length }, { path: 'Jeu/LISEZMOI.txt', size: 13 }] },
        { sha256: sha256(archive), size: archive.length, manifest, manifestSha256: sha256(manifest) },
      ]);
      assert.doesNotMatch(await consoleLog(), /Content Security Policy|Refused to (load|execute|apply)/i);
    });
  });

  it('goes Back and Forward with the mouse’s buttons and Alt+← / Alt+→, as real input to the window', limit, async () => {
    // xdotool sends the X server real key and button presses (XTEST), as a keyboard and a mouse do.
    const xdotool = (...args) => promisify(execFile)('xdotool', args, { env: { ...process.env, DISPLAY: desktop.xvfb.display } });
    await withWindow(async (session) => {
      const shown = (page, hash) => session.waitForScript(`the page ${page} at ${hash}`,
        `return document.querySelector('.page.active')?.id === arguments[0] && location.hash === arguments[1]`, page, hash);
      await session.click('.side [data-go=catalog]');
      await shown('catalog', '#/catalogue');
      await session.click('.side [data-go=studios]');
      await shown('studios', '#/studios');
      // Over the page, without a window manager: the pointer gives the window the keyboard.
      await xdotool('mousemove', '700', '450');
      // [the gesture, the page then shown, its address]
      const gestures = [
        [['key', 'alt+Left'], 'catalog', '#/catalogue'],
        [['click', '8'], 'home', '#/'],
        [['key', 'alt+Right'], 'catalog', '#/catalogue'],
        [['click', '9'], 'studios', '#/studios'],
        [['key', 'Left'], 'studios', '#/studios'], // the arrow alone scrolls, and leaves the history alone
      ];
      for (const [gesture, page, hash] of gestures) {
        await xdotool(...gesture);
        await shown(page, hash);
      }
      // A reload stays on the page the address names.
      await session.send('POST', '/refresh', {});
      await shown('studios', '#/studios');
      await writeFile(path.join(artifacts, 'page-desktop-back-1440.png'), await session.screenshot());
    });
  });

  it('hands web links to the default browser and refuses every other scheme', limit, async () => {
    await rm(browserLog, { force: true });
    await withWindow(async (session) => {
      await session.execute(`
        const links = [
          ['javascript', 'javascript:void(0)', '_blank'], ['file', 'file:///etc/hosts', '_blank'],
          ['secure', 'https://studio.example/jeu?x=1', '_blank'], ['data', 'data:text/html,<p>x</p>', '_blank'],
          ['plain', 'http://studio.example/page', null],
        ];
        for (const [id, href, target] of links) {
          const a = document.createElement('a');
          a.id = 'link-' + id; a.href = href; a.textContent = id;
          if (target) { a.target = target; a.rel = 'noopener'; }
          document.querySelector('.wrap').prepend(a);
        }`);
      for (const id of ['javascript', 'file', 'data', 'secure', 'plain']) await session.click(`#link-${id}`);
      const opened = await waitFor('the browser to be started twice', async () => {
        const lines = (await readFile(browserLog, 'utf8').catch(() => '')).trim().split('\n').filter(Boolean);
        return lines.length >= 2 && lines;
      });
      assert.deepEqual(opened, ['https://studio.example/jeu?x=1', 'http://studio.example/page']);
      assert.equal(await session.url(), 'kivora://app/index.html', 'the window keeps the application');
    });
  });

  // Another site, on loopback: what the page sends there by itself is never shown in the window.
  it('keeps the application when the page goes elsewhere by itself; a form the user sends goes to the browser', limit, async () => {
    const site = createServer((request, response) => {
      response.setHeader('content-type', 'text/html');
      response.end('<p id="elsewhere">Ailleurs</p>');
    });
    await new Promise((resolve) => site.listen(0, '127.0.0.1', resolve));
    const elsewhere = `http://127.0.0.1:${site.address().port}`;
    // The window still shows the application's document: checked a few times, as a refused load
    // leaves no trace in the page; the address shows a load in flight until it is refused.
    const stillTheApplication = async () => {
      for (let check = 0; check < 5; check += 1) {
        assert.equal(await session.execute(`return document.getElementById('state')?.textContent`), '● Catalogue public');
        await new Promise((resolve) => setTimeout(resolve, 200));
      }
      await waitFor('the application\'s address', async () => (await session.url()) === 'kivora://app/index.html');
    };
    let session;
    await rm(browserLog, { force: true });
    try {
      await withWindow(async (opened) => {
        session = opened;
        await session.execute(`
          const form = document.createElement('form');
          form.id = 'form-out'; form.method = 'post'; form.action = arguments[0] + '/formulaire';
          const field = document.createElement('input'); field.name = 'note'; field.value = 'privée';
          const button = document.createElement('button'); button.id = 'send-out'; button.textContent = 'Envoyer';
          form.append(field, button);
          document.querySelector('.wrap').prepend(form);`, elsewhere);
        await session.click('#send-out');
        const handed = await waitFor('the browser to be started', async () => {
          const lines = (await readFile(browserLog, 'utf8').catch(() => '')).trim().split('\n').filter(Boolean);
          return lines.length >= 1 && lines;
        });
        assert.deepEqual(handed, [`${elsewhere}/formulaire`]);
        await stillTheApplication();

        await session.execute(`document.getElementById('form-out').submit()`);
        await stillTheApplication();
        await session.execute(`location.href = arguments[0] + '/ailleurs'`, elsewhere);
        await stillTheApplication();
        await session.execute(`
          const refresh = document.createElement('meta');
          refresh.httpEquiv = 'refresh'; refresh.content = '0; url=' + arguments[0] + '/rafraichi';
          document.head.append(refresh);`, elsewhere);
        await stillTheApplication();
        assert.deepEqual((await readFile(browserLog, 'utf8')).trim().split('\n'), [`${elsewhere}/formulaire`],
          'nothing the page does by itself reaches the browser');
      });
    } finally {
      site.close();
    }
  });
});
