#!/usr/bin/env node
// Builds the page from web/ into one folder (dist/) that the desktop host and kivora-web pack:
// index.html (the skeleton, the fifteen page sections, one style element, the packed backend client
// and one inline page script), the upload client (loaded by the creator's pages), the page's
// workers, sw.js, the manifest, the pictures drawn by art/draw.py, the fonts, the sample catalogue,
// the three text documents and the two dated migrations. The libraries and fonts are named by
// their content's digest, so that browsers may keep them for good (kivora-web tells them so).
//
//   node web/build.mjs --out DIR --art DIR --backend-origin URL --publishable-key KEY
//                      [--captcha-origin URL] [--captcha-site-key KEY] [--installer FILE]
//                      [--privacy-operator TEXT] [--privacy-contact TEXT] [--stamp FILE]
import { createHash } from 'node:crypto';
import { copyFile, mkdir, readdir, readFile, rm, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import * as esbuild from 'esbuild';

const web = path.dirname(fileURLToPath(import.meta.url));
const root = path.dirname(web);
const modules = path.join(root, 'node_modules');

// The page sections, in document order; each is web/pages/<id>.html.
const PAGES = ['home', 'catalog', 'library', 'game', 'auth', 'recovery', 'studios', 'studio', 'privacy', 'dashboard',
  'project', 'create', 'account', 'admin', 'adminReview'];

// The packed client libraries: the backend client loaded before the page script (global
// `supabase`), the resumable-upload client only when a creator's page needs it (global `tus`,
// uploads/library.js).
const LIBRARIES = [
  { from: '@supabase/supabase-js/dist/umd/supabase.js', to: 'assets/vendor/supabase.js', loaded: 'with the page' },
  { from: 'tus-js-client/dist/tus.min.js', to: 'assets/vendor/tus.min.js', loaded: 'for uploads' },
];

// The two typefaces, Latin subset, one file per weight.
const FONTS = [
  { family: 'DM Sans', package: '@fontsource/dm-sans', file: 'dm-sans', weights: [400, 500, 600, 700, 800] },
  { family: 'Space Grotesk', package: '@fontsource/space-grotesk', file: 'space-grotesk', weights: [500, 600, 700] },
];

const MIGRATIONS = ['20261122_add_game_icon_support.sql', '20261122_kivora_ultimate_features.sql'];
const DOCUMENTS = ['LISEZ-MOI.txt', 'INSTALLATION-DESKTOP.txt', 'ASSETS-LIBRES.txt'];
const STATIC_FILES = ['manifest.webmanifest', 'catalog.json'];

const { values: options } = parseArgs({
  options: {
    out: { type: 'string' },
    art: { type: 'string' },
    'backend-origin': { type: 'string' },
    'publishable-key': { type: 'string' },
    'captcha-origin': { type: 'string', default: 'https://challenges.cloudflare.com' },
    'captcha-site-key': { type: 'string', default: '' },
    installer: { type: 'string', default: '' },
    // Who runs the service and how to reach them, as the privacy page names them.
    'privacy-operator': { type: 'string', default: 'Tessaly' },
    'privacy-contact': { type: 'string', default: 'ajoutez ici une adresse de contact officielle' },
    stamp: { type: 'string' },
    help: { type: 'boolean' },
  },
});
if (options.help) {
  console.log('Usage: node web/build.mjs --out DIR --art DIR --backend-origin URL --publishable-key KEY\n' +
    '                          [--captcha-origin URL] [--captcha-site-key KEY] [--installer FILE]\n' +
    '                          [--privacy-operator TEXT] [--privacy-contact TEXT] [--stamp FILE]');
  process.exit(0);
}
for (const required of ['out', 'art', 'backend-origin', 'publishable-key']) {
  if (!options[required]) fail(`--${required} is required`);
}

function fail(message) {
  console.error(`web/build.mjs: ${message}`);
  process.exit(1);
}

const out = path.resolve(options.out);
const integrity = (bytes) => `sha384-${createHash('sha384').update(bytes).digest('base64')}`;
// `assets/vendor/tus.min.js` → `assets/vendor/tus.min.<first 16 hex digits of its SHA-256>.js`.
const digestName = (name, bytes) => {
  const dot = name.lastIndexOf('.');
  return `${name.slice(0, dot)}.${createHash('sha256').update(bytes).digest('hex').slice(0, 16)}${name.slice(dot)}`;
};
const escapeAttribute = (text) => text.replace(/&/g, '&amp;').replace(/"/g, '&quot;');
const escapeText = (text) => text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');

// The build's settings that sections name as `@{name}`, written as text.
const SECTION_SETTINGS = {
  'privacy-operator': () => options['privacy-operator'],
  'privacy-contact': () => options['privacy-contact'],
};

async function copyInto(from, to) {
  await mkdir(path.dirname(path.join(out, to)), { recursive: true });
  await copyFile(from, path.join(out, to));
}

async function pageScript(uploadLibrary) {
  const result = await esbuild.build({
    entryPoints: [path.join(web, 'src/main.js')],
    bundle: true,
    format: 'iife',
    target: ['chrome110', 'safari16'],
    minify: true,
    legalComments: 'none',
    charset: 'utf8',
    write: false,
    define: {
      __KIVORA_CONFIG__: JSON.stringify({
        backendOrigin: options['backend-origin'],
        publishableKey: options['publishable-key'],
        captchaOrigin: options['captcha-origin'],
        captchaSiteKey: options['captcha-site-key'],
        uploadLibrary,
      }),
    },
  });
  const script = result.outputFiles[0].text.trim();
  if (/<\/script|<!--/i.test(script)) fail('the page script holds "</script" or "<!--"; it cannot be inlined');
  return script;
}

// The page's workers, each bundled into a file of the page's own origin (the content policy
// admits no worker from a blob: or data: address).
const WORKERS = [{ from: 'src/workers/build-release.js', to: 'assets/build-release.js' }];

async function workers() {
  await Promise.all(WORKERS.map((worker) => esbuild.build({
    entryPoints: [path.join(web, worker.from)],
    outfile: path.join(out, worker.to),
    bundle: true,
    format: 'iife',
    target: ['chrome110', 'safari16'],
    minify: true,
    legalComments: 'none',
    charset: 'utf8',
  })));
}

// The @font-face rules, and the font files they name.
async function fontFaces() {
  const faces = [];
  const files = [];
  for (const font of FONTS) {
    for (const weight of font.weights) {
      const source = path.join(modules, font.package, 'files', `${font.file}-latin-${weight}-normal.woff2`);
      const file = `assets/fonts/${digestName(path.basename(source), await readFile(source))}`;
      await copyInto(source, file);
      files.push(file);
      faces.push(`@font-face{font-family:'${font.family}';font-style:normal;font-weight:${weight};` +
        `font-display:swap;src:url(./${file}) format('woff2')}`);
    }
    await copyInto(path.join(modules, font.package, 'LICENSE'), `assets/fonts/${font.file}-OFL.txt`);
  }
  return { faces: faces.join('\n'), files };
}

// Every file of web/styles, in the order of their names (numbered by area).
async function styles(faces) {
  const folder = path.join(web, 'styles');
  const names = (await readdir(folder)).filter((name) => name.endsWith('.css')).sort();
  const sources = await Promise.all(names.map((name) => readFile(path.join(folder, name), 'utf8')));
  const { code } = await esbuild.transform([faces, ...sources].join('\n'), { loader: 'css', minify: true, charset: 'utf8' });
  if (/<\/style/i.test(code)) fail('the styles hold "</style"');
  return code.trim();
}

// The script elements of the libraries loaded with the page, the address and integrity of the
// upload client, and the files written.
async function libraries() {
  const tags = [];
  const files = [];
  let uploadLibrary = null;
  for (const library of LIBRARIES) {
    // The source-map comment names a file that is not shipped.
    const text = (await readFile(path.join(modules, library.from), 'utf8')).replace(/\n?\/\/# sourceMappingURL=\S+\s*$/, '\n');
    const file = digestName(library.to, text);
    await mkdir(path.dirname(path.join(out, file)), { recursive: true });
    await writeFile(path.join(out, file), text);
    files.push(file);
    if (library.loaded === 'with the page') {
      tags.push(`<script src="./${file}" integrity="${integrity(text)}"></script>`);
    } else {
      uploadLibrary = { src: `./${file}`, integrity: integrity(text) };
    }
  }
  return { tags: tags.join('\n'), files, uploadLibrary };
}

async function sections() {
  const parts = [];
  for (const id of PAGES) {
    const text = await readFile(path.join(web, 'pages', `${id}.html`), 'utf8').catch(() => fail(`web/pages/${id}.html is missing`));
    if (!new RegExp(`<section id="${id}" class="page( active)?"`).test(text)) {
      fail(`web/pages/${id}.html must start its section as <section id="${id}" class="page">`);
    }
    parts.push(text.trim().replace(/@\{([a-z-]+)\}/g, (marker, name) => {
      if (!SECTION_SETTINGS[name]) fail(`web/pages/${id}.html names ${marker}, which is no setting`);
      return escapeText(SECTION_SETTINGS[name]());
    }));
  }
  return parts.join('\n');
}

function replaceOnce(text, marker, replacement) {
  const at = text.indexOf(marker);
  if (at < 0 || text.indexOf(marker, at + 1) >= 0) fail(`web/page.html must hold ${marker} exactly once`);
  return text.slice(0, at) + replacement + text.slice(at + marker.length);
}

async function main() {
  await rm(out, { recursive: true, force: true });
  await mkdir(out, { recursive: true });

  const packed = await libraries();
  const [script, fonts, pages] = await Promise.all([pageScript(packed.uploadLibrary), fontFaces(), sections(), workers()]);
  const css = await styles(fonts.faces);

  let html = await readFile(path.join(web, 'page.html'), 'utf8');
  html = replaceOnce(html, '/* @styles */', css);
  html = replaceOnce(html, '<!-- @pages -->', pages);
  html = replaceOnce(html, '<!-- @scripts -->', `${packed.tags}\n<script>${script}</script>`);
  // The download link exists only when there is an installer to download.
  const installerBlock = /[ \t]*<!-- @installer -->\n([\s\S]*?)[ \t]*<!-- \/@installer -->\n/;
  if (!installerBlock.test(html)) fail('web/page.html must mark the installer link with <!-- @installer -->');
  html = html.replace(installerBlock, options.installer ? '$1' : '');
  if (/<!--/.test(html)) fail('a comment is left in the page');
  await writeFile(path.join(out, 'index.html'), html);

  const shellFiles = [...packed.files, ...WORKERS.map((w) => w.to), ...fonts.files];
  const worker = await readFile(path.join(web, 'static/sw.js'), 'utf8');
  await writeFile(path.join(out, 'sw.js'), replaceOnce(worker, '/* @shell-files */', shellFiles.map((f) => `'./${f}'`).join(', ')));

  await Promise.all([
    ...STATIC_FILES.map((name) => copyInto(path.join(web, 'static', name), name)),
    ...DOCUMENTS.map((name) => copyInto(path.join(web, 'docs', name), name)),
    ...MIGRATIONS.map((name) => copyInto(path.join(root, 'supabase/migrations', name), `supabase/migrations/${name}`)),
    copyInto(path.join(options.art, 'assets/logo.png'), 'assets/logo.png'),
    copyInto(path.join(options.art, 'assets/featured-world.webp'), 'assets/featured-world.webp'),
  ]);
  if (options.installer) await copyInto(path.resolve(options.installer), 'Kivora-Setup.msi');
  if (options.stamp) await writeFile(options.stamp, `${new Date().toISOString()}\n`);
}

main().catch((error) => fail(error.stack ?? String(error)));
