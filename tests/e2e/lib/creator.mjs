// Helpers of the creator and moderation tests: real files made here (PNG pictures, ZIP builds),
// the backend's API as an account would call it, and the page's forms filled as a person would.
//
//   pngFile(name, width, height, [r, g, b])   { name, mimeType, buffer } of a real PNG picture
//   bytesFile(name, mimeType, size)           random bytes under a name and media type
//   await zipFile(name, size)                 a real ZIP build (a launcher and `size` bytes of data)
//   await webmFile(name)                      a real, short VP8 video (vpxenc)
//   await apiSession(stack, account)          { token } signed in through the auth API
//   await api(stack, method, path, { token, body, headers })   { status, body }
//   await fillGame(page, fields)              types the submission form (ids without the g)
//   await chooseFiles(page, { icon, cover, banner, shots, videos, build })
//   watchLabels(page)                         the texts #submitGame shows, from now on
//   toastText(page)
//   await signOutThroughPage(page), await openPage(page, id)
import { execFileSync } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { crc32, deflateSync } from 'node:zlib';
import { serviceFetch, waitForToast } from './page-stack.mjs';

function pngChunk(type, data) {
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, crc]);
}

// A real PNG picture: a diagonal gradient from `rgb`, so that previews show something.
export function pngFile(name, width = 64, height = 48, [r, g, b] = [140, 90, 230]) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8); // 8 bits, truecolour
  const rows = [];
  for (let y = 0; y < height; y += 1) {
    const row = Buffer.alloc(1 + width * 3);
    for (let x = 0; x < width; x += 1) {
      const shade = (x + y) / (width + height);
      row.set([Math.round(r * (1 - shade) + 40 * shade), Math.round(g * (1 - shade) + 200 * shade), Math.round(b * (1 - shade) + 220 * shade)], 1 + x * 3);
    }
    rows.push(row);
  }
  const buffer = Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    pngChunk('IHDR', header), pngChunk('IDAT', deflateSync(Buffer.concat(rows))), pngChunk('IEND', Buffer.alloc(0)),
  ]);
  return { name, mimeType: 'image/png', buffer };
}

export function bytesFile(name, mimeType, size) {
  return { name, mimeType, buffer: randomBytes(size) };
}

// A ZIP build holding a launcher and `size` bytes of incompressible data, made by Debian's Python.
export async function zipFile(name, size) {
  const folder = await mkdtemp(path.join(os.tmpdir(), 'kivora-build-'));
  try {
    const archive = path.join(folder, name);
    execFileSync('/usr/bin/python3', ['-c', `
import os, sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_STORED) as z:
    z.writestr('Jeu.exe', '#!/bin/sh\\nexit 0\\n')
    z.writestr('donnees/monde.bin', os.urandom(int(sys.argv[2])))
`, archive, String(size)]);
    const buffer = await readFile(archive);
    return { name, mimeType: 'application/zip', buffer };
  } finally {
    await rm(folder, { recursive: true, force: true });
  }
}

// A real video of a second, 64 by 36 pixels, its shade changing, encoded by Debian's vpxenc.
export async function webmFile(name) {
  const folder = await mkdtemp(path.join(os.tmpdir(), 'kivora-video-'));
  try {
    const [width, height, frames] = [64, 36, 24];
    const parts = [Buffer.from(`YUV4MPEG2 W${width} H${height} F24:1 Ip A1:1 C420jpeg\n`)];
    for (let frame = 0; frame < frames; frame += 1) {
      parts.push(Buffer.from('FRAME\n'), Buffer.alloc(width * height, 40 + frame * 8), Buffer.alloc(width * height / 2, 128 + frame));
    }
    const raw = path.join(folder, 'clip.y4m');
    const video = path.join(folder, name);
    await writeFile(raw, Buffer.concat(parts));
    execFileSync('vpxenc', ['--codec=vp8', '--good', '--cpu-used=4', '--quiet', '-o', video, raw], { stdio: 'ignore' });
    return { name, mimeType: 'video/webm', buffer: await readFile(video) };
  } finally {
    await rm(folder, { recursive: true, force: true });
  }
}

export const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

export async function api(stack, method, address, { token, body, headers = {} } = {}) {
  const response = await serviceFetch(`${stack.backendUrl}${address}`, {
    method,
    headers: {
      apikey: stack.publishableKey,
      authorization: `Bearer ${token ?? stack.publishableKey}`,
      ...(body === undefined ? {} : { 'content-type': 'application/json' }),
      ...headers,
    },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await response.text();
  let parsed = text;
  try {
    parsed = text ? JSON.parse(text) : null;
  } catch { /* not JSON: kept as text */ }
  return { status: response.status, body: parsed };
}

export async function apiSession(stack, account) {
  const { status, body } = await api(stack, 'POST', '/auth/v1/token?grant_type=password',
    { body: { email: account.email, password: account.password } });
  if (status !== 200) throw new Error(`sign-in of ${account.email}: ${status} ${JSON.stringify(body)}`);
  return { token: body.access_token, session: body };
}

const FIELD_IDS = {
  title: 'gTitle', studio: 'gStudio', tagline: 'gTagline', version: 'gVersion', platforms: 'gPlatforms', languages: 'gLanguages',
  description: 'gDescription', website: 'gWebsite', discord: 'gDiscord', download: 'gDownload', requirements: 'gRequirements',
  controls: 'gControls', warnings: 'gWarnings', notes: 'gNotes',
};

export async function fillGame(page, fields) {
  for (const [name, value] of Object.entries(fields)) {
    if (name === 'genre') await page.selectOption('#gGenre', value);
    else if (name === 'age') await page.selectOption('#gAge', value);
    else await page.fill(`#${FIELD_IDS[name]}`, value);
  }
}

const CHOOSERS = { icon: 'gIcon', cover: 'gCover', banner: 'gBanner', shots: 'gShots', videos: 'gVideos', build: 'gBuild' };

export async function chooseFiles(page, files) {
  for (const [name, chosen] of Object.entries(files)) {
    await page.setInputFiles(`#${CHOOSERS[name]}`, chosen);
  }
}

// Starts noting every text of the submit button; `labels()` answers them in order.
export async function watchLabels(page) {
  await page.evaluate(() => {
    window.kivoraTestLabels = [];
    const button = document.getElementById('submitGame');
    new MutationObserver(() => window.kivoraTestLabels.push(button.textContent))
      .observe(button, { childList: true, characterData: true, subtree: true });
  });
  return () => page.evaluate(() => window.kivoraTestLabels);
}

export const toastText = (page) => page.evaluate(() => document.getElementById('toast').textContent);

export async function signOutThroughPage(page) {
  await page.click('.side [data-go=account]');
  // The account page has read the session first: read after the sign-out, it would send the
  // page to sign in again with a return to the account.
  await page.waitForFunction(() => {
    const key = Object.keys(localStorage).find((name) => /^sb-.+-auth-token$/.test(name));
    const signedIn = key && JSON.parse(localStorage.getItem(key))?.user?.email;
    return Boolean(signedIn) && document.getElementById('accountEmail').textContent === signedIn;
  });
  await page.click('#logoutBtn');
  await waitForToast(page, 'Déconnexion effectuée.');
}

// Opens a page from the sidebar and waits for its loader's first effect.
export async function openPage(page, id) {
  await page.click(`.side [data-go=${id}]`);
  await page.waitForFunction((wanted) => document.getElementById(wanted).classList.contains('active'), id);
}
