// The page build (web/build.mjs): what dist/ holds, with and without an installer package.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdir, mkdtemp, readFile, readdir, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { after, before, describe, it } from 'node:test';

const run = promisify(execFile);
const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
let work;

before(async () => {
  work = await mkdtemp(path.join(os.tmpdir(), 'kivora-page-build-'));
  // Stand-ins for the drawn pictures: the build copies them as they are.
  await mkdir(path.join(work, 'art/assets'), { recursive: true });
  await writeFile(path.join(work, 'art/assets/logo.png'), 'logo');
  await writeFile(path.join(work, 'art/assets/featured-world.webp'), 'monde');
});
after(() => rm(work, { recursive: true, force: true }));

async function build(name, extra = []) {
  const out = path.join(work, name);
  await run(process.execPath, [path.join(root, 'web/build.mjs'), '--out', out, '--art', path.join(work, 'art'),
    '--backend-origin', 'http://127.0.0.1:54321/', '--publishable-key', 'cle-publique', ...extra]);
  return out;
}

async function files(folder, prefix = '') {
  const found = [];
  for (const entry of await readdir(folder, { withFileTypes: true })) {
    const name = `${prefix}${entry.name}`;
    if (entry.isDirectory()) found.push(...await files(path.join(folder, entry.name), `${name}/`));
    else found.push(name);
  }
  return found.sort();
}

describe('web/build.mjs', () => {
  it('builds one page with one style, the packed libraries with their hashes and one inline script', async () => {
    const out = await build('plain');
    const html = await readFile(path.join(out, 'index.html'), 'utf8');
    assert.equal([...html.matchAll(/<style>/g)].length, 1);
    // Without settings the privacy page keeps its draft's words.
    assert.match(html, /Responsable du service : Tessaly\. Contact : ajoutez ici une adresse de contact officielle\./);
    assert.doesNotMatch(html, /@\{/);
    const external = [...html.matchAll(/<script src="\.\/([^"]+)" integrity="([^"]+)"><\/script>/g)];
    assert.deepEqual(external.map((m) => m[1].replace(/\.[0-9a-f]{16}\.js$/, '.js')), ['assets/vendor/supabase.js']);
    // The upload client is not loaded with the page: the page script holds its file and integrity.
    const upload = /uploadLibrary:\{src:"\.\/([^"]+)",integrity:"([^"]+)"\}/.exec(html);
    assert.ok(upload, 'the upload client in the page script');
    assert.match(upload[1], /^assets\/vendor\/tus\.min\.[0-9a-f]{16}\.js$/);
    for (const [, file, integrity] of [...external, upload]) {
      const digest = createHash('sha384').update(await readFile(path.join(out, file))).digest('base64');
      assert.equal(integrity, `sha384-${digest}`, file);
    }
    assert.equal([...html.matchAll(/<script>/g)].length, 1, 'one inline script');
    assert.doesNotMatch(html, /<!--|\son[a-z]+=|\sstyle=/i);
    assert.match(html, /"http:\/\/127\.0\.0\.1:54321\/"/, 'the backend origin from the settings');
    assert.match(html, /"cle-publique"/);
    assert.doesNotMatch(html, /id="desktopDownloadBtn"/, 'no installer, no download link');
    const sections = [...html.matchAll(/<section id="([A-Za-z]+)" class="page( active)?">/g)].map((m) => m[1]);
    assert.deepEqual(sections, ['home', 'catalog', 'library', 'game', 'auth', 'recovery', 'studios', 'studio', 'privacy', 'dashboard',
      'project', 'create', 'account', 'admin', 'adminReview']);

    const listed = await files(out);
    assert.ok(!listed.includes('Kivora-Setup.msi'));
    for (const file of ['index.html', 'sw.js', 'manifest.webmanifest', 'catalog.json', 'assets/logo.png', 'assets/featured-world.webp',
      'LISEZ-MOI.txt', 'INSTALLATION-DESKTOP.txt', 'ASSETS-LIBRES.txt', 'assets/fonts/dm-sans-OFL.txt',
      'supabase/migrations/20261122_add_game_icon_support.sql', 'supabase/migrations/20261122_kivora_ultimate_features.sql']) {
      assert.ok(listed.includes(file), file);
    }
    // Libraries and fonts are named by their content, which browsers may then keep for good.
    const named = listed.filter((f) => f.startsWith('assets/vendor/') || f.endsWith('.woff2'));
    assert.equal(named.length, 2 + 8);
    for (const file of named) {
      const digest = createHash('sha256').update(await readFile(path.join(out, file))).digest('hex');
      assert.ok(file.includes(`.${digest.slice(0, 16)}.`), file);
    }
    const faces = [...html.matchAll(/src:url\(\.\/(assets\/fonts\/[^)]+)\)/g)].map((m) => m[1]).sort();
    assert.deepEqual(faces, named.filter((f) => f.endsWith('.woff2')).sort());
    // The offline shell holds everything the page needs to start.
    const worker = await readFile(path.join(out, 'sw.js'), 'utf8');
    for (const file of listed.filter((f) => f.startsWith('assets/') && !f.endsWith('.txt'))) {
      assert.ok(worker.includes(`'./${file}'`), file);
    }
    const manifest = JSON.parse(await readFile(path.join(out, 'manifest.webmanifest'), 'utf8'));
    assert.deepEqual([manifest.name, manifest.start_url, manifest.theme_color, manifest.icons[0].purpose],
      ['Kivora — Tessaly', './index.html', '#090a12', 'any maskable']);
    const catalogue = JSON.parse(await readFile(path.join(out, 'catalog.json'), 'utf8'));
    assert.equal(catalogue.games.length, 2);
  });

  it('applies its settings: the installer package only when one is given, carried unchanged; the privacy page\'s operator and contact, as text', async () => {
    const installer = path.join(work, 'installateur.msi');
    const bytes = Buffer.concat([Buffer.from('d0cf11e0a1b11ae1', 'hex'), Buffer.alloc(4088, 7)]);
    await writeFile(installer, bytes);
    const out = await build('with-installer', ['--installer', installer, '--captcha-site-key', 'cle-captcha',
      '--privacy-operator', 'Ludo & Fils <SAS>', '--privacy-contact', 'vie-privee@ludo.example']);
    const html = await readFile(path.join(out, 'index.html'), 'utf8');
    const privacy = /<section id="privacy"[\s\S]*?<\/section>/.exec(html)[0];
    assert.match(privacy, /Responsable du service : Ludo &amp; Fils &lt;SAS&gt;\. Contact : vie-privee@ludo\.example\./);
    assert.equal(privacy.split('Ludo &amp; Fils &lt;SAS&gt;').length - 1, 5);
    assert.doesNotMatch(privacy, /Tessaly|@\{/);
    assert.match(html, /<a id="desktopDownloadBtn" class="btn primary small" href="\.\/Kivora-Setup\.msi" download>↓ Télécharger Kivora pour Windows<\/a>/);
    assert.deepEqual(await readFile(path.join(out, 'Kivora-Setup.msi')), bytes);
    assert.match(html, /"cle-captcha"/);
  });
});
