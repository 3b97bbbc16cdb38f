#!/usr/bin/env node
// Builds the page from web/ into one folder (dist/) that the desktop host and kivora-web pack:
// index.html (the skeleton, the thirteen page sections, one style element, the two packed client
// libraries and one inline page script), the page's workers, sw.js, the manifest, the pictures
// drawn by art/draw.py, the fonts, the sample catalogue, the three text documents and the two
// dated migrations.
//
//   node web/build.mjs --out DIR --art DIR --backend-origin URL --publishable-key KEY
//                      [--captcha-origin URL] [--captcha-site-key KEY] [--installer FILE]
//                      [--stamp FILE]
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
const PAGES = ['home', 'catalog', 'library', 'game', 'auth', 'studios', 'studio', 'privacy', 'dashboard',
  'create', 'account', 'admin', 'adminReview'];

// The packed client libraries, loaded in this order before the page script (globals `supabase`, `tus`).
const LIBRARIES = [
  { from: '@supabase/supabase-js/dist/umd/supabase.js', to: 'assets/vendor/supabase.js' },
  { from: 'tus-js-client/dist/tus.min.js', to: 'assets/vendor/tus.min.js' },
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
    stamp: { type: 'string' },
    help: { type: 'boolean' },
  },
});
if (options.help) {
  console.log('Usage: node web/build.mjs --out DIR --art DIR --backend-origin URL --publishable-key KEY\n' +
    '                          [--captcha-origin URL] [--captcha-site-key KEY] [--installer FILE] [--stamp FILE]');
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
const escapeAttribute = (text) => text.replace(/&/g, '&amp;').replace(/"/g, '&quot;');

async function copyInto(from, to) {
  await mkdir(path.dirname(path.join(out, to)), { recursive: true });
  await copyFile(from, path.join(out, to));
}

async function pageScript() {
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

async function fontFaces() {
  const faces = [];
  for (const font of FONTS) {
    for (const weight of font.weights) {
      const file = `${font.file}-latin-${weight}-normal.woff2`;
      await copyInto(path.join(modules, font.package, 'files', file), `assets/fonts/${file}`);
      faces.push(`@font-face{font-family:'${font.family}';font-style:normal;font-weight:${weight};` +
        `font-display:swap;src:url(./assets/fonts/${file}) format('woff2')}`);
    }
    await copyInto(path.join(modules, font.package, 'LICENSE'), `assets/fonts/${font.file}-OFL.txt`);
  }
  return faces.join('\n');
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

async function libraries() {
  const tags = [];
  for (const library of LIBRARIES) {
    // The source-map comment names a file that is not shipped.
    const text = (await readFile(path.join(modules, library.from), 'utf8')).replace(/\n?\/\/# sourceMappingURL=\S+\s*$/, '\n');
    await mkdir(path.dirname(path.join(out, library.to)), { recursive: true });
    await writeFile(path.join(out, library.to), text);
    tags.push(`<script src="./${library.to}" integrity="${integrity(text)}"></script>`);
  }
  return tags.join('\n');
}

async function sections() {
  const parts = [];
  for (const id of PAGES) {
    const text = await readFile(path.join(web, 'pages', `${id}.html`), 'utf8').catch(() => fail(`web/pages/${id}.html is missing`));
    if (!new RegExp(`<section id="${id}" class="page( active)?"`).test(text)) {
      fail(`web/pages/${id}.html must start its section as <section id="${id}" class="page">`);
    }
    parts.push(text.trim());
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

  const [script, faces, scripts, pages] = await Promise.all([pageScript(), fontFaces(), libraries(), sections(), workers()]);
  const css = await styles(faces);

  let html = await readFile(path.join(web, 'page.html'), 'utf8');
  html = replaceOnce(html, '/* @styles */', css);
  html = replaceOnce(html, '<!-- @pages -->', pages);
  html = replaceOnce(html, '<!-- @scripts -->', `${scripts}\n<script>${script}</script>`);
  // The download link exists only when there is an installer to download.
  const installerBlock = /[ \t]*<!-- @installer -->\n([\s\S]*?)[ \t]*<!-- \/@installer -->\n/;
  if (!installerBlock.test(html)) fail('web/page.html must mark the installer link with <!-- @installer -->');
  html = html.replace(installerBlock, options.installer ? '$1' : '');
  if (/<!--/.test(html)) fail('a comment is left in the page');
  await writeFile(path.join(out, 'index.html'), html);

  const shellFiles = [...LIBRARIES.map((l) => l.to), ...WORKERS.map((w) => w.to), ...FONTS.flatMap((f) => f.weights.map((w) => `assets/fonts/${f.file}-latin-${w}-normal.woff2`))];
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
