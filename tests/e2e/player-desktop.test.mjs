// A player in the real desktop window under Xvfb, driven by WebKitWebDriver, against the local
// backend with a demo-like game: install from its card with visible progress, find it in the
// library, play it (its launcher leaves a file), uninstall it (files, launcher and registry entry
// gone); then an update cut by the backend stopping mid-download leaves the first installation
// working; a game being played marked "En cours", then its play time; an approved release offered
// as an update and installed, keeping what the game wrote.
import assert from 'node:assert/strict';
import { access, mkdir, readFile, rm, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import {
  BuildGate, accessToken, approveRelease, demoMedia, evidenceBuild, evidenceProgram, publishGame, publishRelease, sha256, upload,
} from './lib/catalogue.mjs';
import { Desktop, artifacts } from './lib/desktop.mjs';
import { PageStack, uniqueEmail } from './lib/page-stack.mjs';
import { freePort, waitFor } from './lib/processes.mjs';

const binary = process.env.KIVORA_DESKTOP;
assert.ok(binary, 'KIVORA_DESKTOP names the desktop executable under test');

let stack;
let gate;
let desktop;
let player;
let game;
let creator;
before(async () => {
  stack = await PageStack.start({ backendPort: await freePort() });
  gate = await BuildGate.start(stack);
  const media = await demoMedia();
  creator = await stack.createCreator({ email: uniqueEmail('aurore'), studioName: 'Studio Aurore' });
  game = await publishGame(stack, creator, {
    title: 'Lumière des Abysses', genre: 'Aventure', featured: true, tagline: 'Descendez sous la mer avec une seule lanterne.',
    version: '1.2.0', platforms: ['Windows'], published_at: new Date().toISOString(),
    media: { ...(await media.pictures(0)), trailer: await media.trailer() },
    build: evidenceBuild('LumiereDesAbysses', 'lumiere-a-tourne.txt', 3_000_000),
  });
  player = await stack.createAccount({ email: uniqueEmail('joueur'), displayName: 'Jade' });
  desktop = await Desktop.start(binary);
});
after(async () => {
  await desktop?.stop();
  await gate?.stop();
  await stack?.stop();
});

const limit = { timeout: 300_000 };
const exists = (file) => access(file).then(() => true, () => false);
const registry = async () => JSON.parse(await readFile(path.join(desktop.dataFolder, 'installed-games.json'), 'utf8').catch(() => '[]'));
const evidence = () => path.join(desktop.home, 'lumiere-a-tourne.txt');
const launcher = () => path.join(desktop.home, 'Desktop', 'Lumière des Abysses.desktop');

// Each window starts signed out, then signs the player in.
async function withPlayer(body) {
  const session = await desktop.open();
  try {
    await session.execute('localStorage.clear()');
    await session.send('POST', '/refresh', {});
    await session.waitForScript('the page to start', `return document.readyState === 'complete'
      && document.getElementById('catalogCount').textContent === '1 jeu affiché'`);
    await session.click('#authBtn');
    await session.type('#email', player.email);
    await session.type('#password', player.password);
    await session.click('#authSubmit');
    await toastText(session, 'Connexion réussie.');
    await body(session);
  } finally {
    assert.equal(await session.close(), 0, 'exit status once the window has closed');
  }
}

const toastText = (session, text) => session.waitForScript(`the notification "${text}"`,
  `const box = document.getElementById('toast'); return !box.classList.contains('hidden') && box.textContent === arguments[0]`, text);
const installButton = '#catalogGames .card .install-control .btn.primary';
const buttonText = (session) => session.execute(`return document.querySelector(arguments[0]).textContent`, installButton);

// The catalogue may still be placing its cards when it opens: click once the button is where a
// pointer would find it, as a player would.
async function installFromCard(session) {
  await session.click('.side [data-go=catalog]');
  await session.waitForScript('the install button on screen', `const button = document.querySelector(arguments[0]);
    const box = button?.getBoundingClientRect();
    return Boolean(box) && button.contains(document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2))`, installButton);
  await session.click(installButton);
}

// Waits for the build's download to be held by the gate; a timeout says what the page showed.
async function heldDownload(session) {
  try {
    await waitFor('the download to be held', () => gate.held() === 1);
  } catch (error) {
    const shown = await session.execute(`const toast = document.getElementById('toast');
      return { toast: toast.textContent, toastHidden: toast.classList.contains('hidden'),
        buttons: [...document.querySelectorAll('[data-install-game]')].map((b) => [b.textContent, b.disabled]),
        page: document.querySelector('.page.active')?.id }`).catch((e) => e.message);
    error.message += `; page: ${JSON.stringify(shown)}; build downloads: ${JSON.stringify(gate.builds)}`;
    throw error;
  }
}

async function play(session) {
  await rm(evidence(), { force: true });
  // "▶ Jouer", named after its game (the card's first button may offer an update).
  await session.click('#libraryGames .library-card button[aria-label^="Jouer à "]');
  await waitFor('the game to leave its file', () => exists(evidence()));
}

describe('a player in the desktop window', () => {
  it('installs a game from its card with visible progress, plays it and uninstalls it', limit, async () => {
    await withPlayer(async (session) => {
      gate.holdBuilds(1_000_000);
      await installFromCard(session);
      await heldDownload(session);
      await waitFor('the progress on the card', async () => /^Installation… \d+ %$/.test(await buttonText(session)));
      assert.equal(await session.execute(`return document.querySelector('#catalogGames .card .install-cancel').textContent`), 'Annuler');
      await writeFile(path.join(artifacts, 'player-desktop-progress-1440.png'), await session.screenshot());
      gate.releaseBuilds();

      await toastText(session, 'Installation terminée ! Raccourci Bureau créé.');
      await session.waitForScript('the library with the game', `return document.getElementById('library').classList.contains('active')
        && document.getElementById('libraryCount').textContent === '1 jeu installé'`);
      assert.deepEqual(await session.execute(`const card = document.querySelector('#libraryGames .library-card');
        return [card.querySelector('h3').textContent, card.querySelector('p.muted').textContent]`),
      ['Lumière des Abysses', 'Version 1.2.0 · Installé']);
      await writeFile(path.join(artifacts, 'player-desktop-library-1440.png'), await session.screenshot());
      const [entry] = await registry();
      assert.deepEqual([entry.game_id, entry.slug, entry.version], [game.id, game.slug, '1.2.0']);
      assert.ok(await exists(launcher()));

      await play(session);
      assert.equal((await readFile(evidence(), 'utf8')).trim(), entry.executable);
      // A game is uninstalled once it has ended (its session counted).
      await session.waitForScript('the game to end', `return document.querySelector('#libraryGames .library-card .play-time')?.textContent.endsWith('joué aujourd’hui')
        && !document.querySelector('#libraryGames .library-card .btn.ghost').disabled`);

      await session.click('#libraryGames .library-card .btn.ghost');
      assert.equal(await session.alertText(), 'Désinstaller Lumière des Abysses ?');
      await session.acceptAlert();
      await session.waitForScript('the emptied library', `return document.getElementById('libraryCount').textContent === '0 jeu installé'`);
      assert.deepEqual(await registry(), []);
      assert.equal(await exists(entry.install_dir), false);
      assert.equal(await exists(launcher()), false);
    });
  });

  it('keeps the first installation working when an update is cut by the backend stopping', limit, async () => {
    await withPlayer(async (session) => {
      await installFromCard(session);
      await toastText(session, 'Installation terminée ! Raccourci Bureau créé.');
      const [first] = await registry();

      // A new build of the game, which the card offers as an update.
      const build = evidenceBuild('LumiereDesAbysses', 'lumiere-a-tourne.txt', 3_000_100);
      const buildPath = `${creator.id}/${game.id}/build-1.2.1.zip`;
      await upload(stack, await accessToken(stack, creator), 'game-builds', buildPath, build, 'application/zip');
      const setBuild = (version, path, digest) => stack.sql(`update public.games set version = :'version', build_path = :'path',
        build_sha256 = :'digest' where id = :'id'`, { id: game.id, version, path, digest });
      setBuild('1.2.1', buildPath, sha256(build));
      await session.click('.side [data-go=catalog]');
      await session.waitForScript('the update offered', `return document.querySelector(arguments[0])?.textContent === '↻ Mettre à jour'`, installButton);
      gate.holdBuilds(1_000_000);
      await installFromCard(session);
      await heldDownload(session);
      // The backend stops: what it had not sent of the build never comes.
      await stack.stopBackend();
      gate.cutBuilds();
      try {
        await session.waitForScript('the failure', `const box = document.getElementById('toast');
          return !box.classList.contains('hidden') && box.textContent.startsWith('Mise à jour impossible : ')`);
        gate.releaseBuilds();
        assert.equal(await buttonText(session), '↻ Mettre à jour');
        assert.deepEqual(await registry(), [first]);
        assert.ok(await exists(first.executable));
        await session.click('.side [data-go=library]');
        await session.waitForScript('the library', `return document.getElementById('libraryCount').textContent === '1 jeu installé'`);
        await play(session);
      } finally {
        gate.releaseBuilds();
        await stack.startBackend();
        setBuild(game.version, game.build_path, game.build_sha256);
      }
    });
  });

  it('marks the game being played "En cours", then shows its play time, and updates it to an approved release keeping its save', limit, async () => {
    await withPlayer(async (session) => {
      const card = `#catalogGames .card:has([data-install-game="${game.id}"])`;
      const offer = () => session.execute(`return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent)`,
        `${card} .install-control > *`);
      await session.click('.side [data-go=catalog]');
      assert.deepEqual(await offer(), ['▶ Jouer']);

      const hold = `${evidence()}.attendre`;
      await session.click('.side [data-go=library]');
      await session.waitForScript('the library', `return document.getElementById('libraryCount').textContent === '1 jeu installé'`);
      const shown = () => session.execute(`const card = document.querySelector('#libraryGames .library-card');
        return { running: card.querySelector('.badge.running')?.textContent ?? null,
          lines: [...card.querySelectorAll('.cardbody > p')].map((p) => p.textContent),
          actions: [...card.querySelectorAll('.library-actions button')].map((b) => [b.textContent, b.disabled]) }`);
      await writeFile(hold, '');
      try {
        await play(session);
        // Whole seconds are counted: the session lasts over one, whatever the machine's speed.
        const started = Date.now();
        await session.waitForScript('"En cours"', `return document.querySelector('#libraryGames .badge.running')?.textContent === 'En cours'`);
        assert.deepEqual((await shown()).actions, [['▶ Jouer', false], ['Désinstaller', true]]);
        await writeFile(path.join(artifacts, 'player-desktop-running-1440.png'), await session.screenshot());
        await new Promise((resolve) => { setTimeout(resolve, Math.max(0, started + 1500 - Date.now())); });
      } finally {
        await rm(hold, { force: true });
      }
      await session.waitForScript('the play time', `return !document.querySelector('#libraryGames .badge.running')
        && document.querySelector('#libraryGames .library-card .play-time')?.textContent.includes(' de jeu')`);
      assert.deepEqual(await shown(), {
        running: null, lines: ['Version 1.2.0 · Installé', 'moins d’une minute de jeu · joué aujourd’hui'],
        actions: [['▶ Jouer', false], ['Désinstaller', false]],
      });
      await writeFile(path.join(artifacts, 'player-desktop-played-1440.png'), await session.screenshot());

      // The game writes a save beside its program; the creator publishes 1.3.0, approved.
      const [installed] = await registry();
      const save = path.join(path.dirname(installed.executable), 'saves', 'slot1.sav');
      await mkdir(path.dirname(save), { recursive: true });
      await writeFile(save, 'partie\n');
      const admin = await stack.createAdministrator();
      await approveRelease(stack, admin, await publishRelease(stack, creator, game, {
        version: '1.3.0', launchPath: 'LumiereDesAbysses/LumiereDesAbysses.exe',
        entries: [evidenceProgram('LumiereDesAbysses', 'lumiere-a-tourne.txt'), { name: 'LumiereDesAbysses/LISEZMOI.txt', content: '1.3.0\n' }],
      }));
      await session.click('.side [data-go=catalog]');
      await session.waitForScript('the update offered', `return document.querySelector(arguments[0])?.textContent === '↻ Mettre à jour'`,
        `${card} .install-control > .btn.primary`);
      assert.deepEqual(await offer(), ['↻ Mettre à jour', '1.2.0 → 1.3.0']);
      await session.click(`${card} .install-control > .btn.primary`);
      await toastText(session, 'Mise à jour terminée : Lumière des Abysses 1.3.0.');
      assert.deepEqual(await offer(), ['▶ Jouer']);
      assert.deepEqual((await registry()).map((entry) => entry.version), ['1.3.0']);
      assert.equal(await readFile(path.join(path.dirname(installed.executable), 'LISEZMOI.txt'), 'utf8'), '1.3.0\n');
      assert.equal(await readFile(save, 'utf8'), 'partie\n');
    });
  });
});
