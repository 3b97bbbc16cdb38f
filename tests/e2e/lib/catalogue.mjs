// A catalogue for the player's tests: games published as creators publish them (rows, then their
// pictures, trailer and build uploaded through the backend's storage API), and a gate in front of
// the backend that can hold build downloads half-way or cut them.
//
//   const backendPort = await freePort();
//   const stack = await PageStack.start({ backendPort });
//   const gate = await BuildGate.start(stack);     on the origin's port, forwarding to the backend
//     (or `new BuildGate(stack)` before the stack starts, and `await gate.start()` after it)
//     gate.holdBuilds(bytes)   build downloads started from now on stop after `bytes` of their body
//     gate.held()              how many downloads wait there now
//     gate.builds              each build download: { url, status, sent, held, ended }
//     gate.releaseBuilds()     lets them go on (and no longer holds the next ones)
//     gate.cutBuilds()         cuts them, as a backend that stops mid-download
//     await gate.stop()
//   const media = await demoMedia()                 pictures and a trailer drawn by backend/demo
//   const build = zipArchive([{ name, content, executable }])
//   const game = await publishGame(stack, creator, { title, ..., media, build })
//     approved (unless `status` says otherwise); answers the row as stored
//   const release = await publishRelease(stack, creator, game, { version, entries, launchPath })
//     the creator's release through the backend's API, its build and manifest made of `entries`
//     (as zipArchive); await approveRelease(stack, admin, release) approves it as the
//     administration page does
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash, randomUUID } from 'node:crypto';
import { once } from 'node:events';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { createServer, request as httpRequest } from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { serviceFetch } from './page-stack.mjs';

const BUILD_DOWNLOADS = '/storage/v1/object/sign/game-builds/';

export class BuildGate {
  static async start(stack) {
    const gate = new BuildGate(stack);
    await gate.start();
    return gate;
  }

  // Nothing runs until `start`, which needs the stack started.
  constructor(stack) {
    this.stack = stack;
    this.holdAfter = null;
    this.releases = 0; // a download started before a release is no longer held after it
    this.waiting = new Set(); // the resume functions of the downloads held now
    this.cuts = new Map(); // resume function → what cuts that download
    this.builds = [];
  }

  async start() {
    this.server = createServer((request, response) => this.forward(request, response));
    // The tests' own requests come from this process, whose event loop a synchronous step (drawing
    // the media, psql) can hold for longer than a keep-alive delay: the gate must not close an idle
    // connection that the client, held just as long, reuses at the same moment.
    this.server.keepAliveTimeout = 10 * 60_000;
    this.server.listen(Number(new URL(this.stack.backendUrl).port), '127.0.0.1');
    await once(this.server, 'listening');
  }

  holdBuilds(bytes) {
    this.holdAfter = bytes;
  }

  held() {
    return this.waiting.size;
  }

  // Cuts the downloads held now, as a backend that stops in the middle of them.
  cutBuilds() {
    const cuts = [...this.cuts.values()];
    this.waiting.clear();
    this.cuts.clear();
    for (const cut of cuts) cut();
  }

  releaseBuilds() {
    this.holdAfter = null;
    this.releases += 1;
    const waiting = [...this.waiting];
    this.waiting.clear();
    for (const resume of waiting) resume();
  }

  forward(request, response) {
    const holdAfter = request.method === 'GET' && request.url.startsWith(BUILD_DOWNLOADS) ? this.holdAfter : null;
    const releasesAtStart = this.releases;
    const build = request.method === 'GET' && request.url.startsWith(BUILD_DOWNLOADS)
      ? { url: request.url.split('?')[0], holdAfter, status: null, sent: 0, held: false, ended: false } : null;
    if (build) this.builds.push(build);
    const upstream = httpRequest({
      host: '127.0.0.1', port: this.stack.backendPort, method: request.method, path: request.url,
      headers: request.headers, agent: false,
    }, (answer) => {
      response.writeHead(answer.statusCode, answer.statusMessage, answer.rawHeaders);
      if (build) build.status = answer.statusCode;
      let sent = 0;
      answer.on('data', (chunk) => {
        const released = this.releases !== releasesAtStart;
        if (holdAfter === null || released || sent >= holdAfter || sent + chunk.length <= holdAfter) {
          sent += chunk.length;
          if (build) build.sent = sent;
          response.write(chunk);
          return;
        }
        // The part up to the limit goes now; the rest waits for the release.
        const now = chunk.subarray(0, holdAfter - sent);
        sent += now.length;
        response.write(now);
        answer.pause();
        if (build) Object.assign(build, { sent, held: true });
        const resume = () => {
          sent += chunk.length - now.length;
          response.write(chunk.subarray(now.length));
          answer.resume();
        };
        this.waiting.add(resume);
        this.cuts.set(resume, () => {
          answer.destroy();
          response.destroy();
        });
        response.once('close', () => {
          this.waiting.delete(resume);
          this.cuts.delete(resume);
        });
      });
      answer.on('end', () => {
        if (build) build.ended = true;
        response.end();
      });
      answer.on('error', () => response.destroy());
      // A backend that stops in the middle cuts the answer.
      answer.on('close', () => { if (!answer.complete) response.destroy(); });
    });
    upstream.on('error', () => response.destroy());
    // A client that leaves (a cancelled download) ends the request to the backend too.
    response.on('close', () => { if (!response.writableFinished) upstream.destroy(); });
    request.pipe(upstream);
  }

  async stop() {
    this.releaseBuilds();
    if (!this.server) return;
    this.server.closeAllConnections();
    this.server.close();
    await once(this.server, 'close');
  }
}

// The pictures and the trailer of the demo catalogue's first game, drawn once per process.
let mediaFolder;
export async function demoMedia() {
  if (!mediaFolder) {
    mediaFolder = await mkdtemp(path.join(os.tmpdir(), 'kivora-media-'));
    const root = process.env.KIVORA_SOURCE_DIR;
    execFileSync('/usr/bin/python3', [path.join(root, 'backend/demo/make_media.py'),
      path.join(root, 'backend/demo/catalogue.json'), mediaFolder]);
    process.on('exit', () => execFileSync('rm', ['-rf', mediaFolder]));
  }
  const file = (index, name) => readFile(path.join(mediaFolder, String(index), name));
  return {
    file,
    // Pictures of game `index` (0 to 4) of the demo catalogue; only the first has a trailer.
    pictures: async (index) => ({
      icon: await file(index, 'icon.png'), cover: await file(index, 'cover.jpg'), banner: await file(index, 'banner.jpg'),
      screenshots: [await file(index, 'screenshot-0.jpg'), await file(index, 'screenshot-1.jpg'), await file(index, 'screenshot-2.jpg')],
    }),
    trailer: () => file(0, 'trailer.webm'),
  };
}

// A ZIP archive (deflated, with Unix modes) of `entries` [{ name, content, executable }].
export function zipArchive(entries) {
  const script = `
import base64, io, json, sys, zipfile
out = io.BytesIO()
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as archive:
    for entry in json.load(sys.stdin):
        info = zipfile.ZipInfo(entry["name"], date_time=(2026, 11, 22, 10, 0, 0))
        info.external_attr = (0o755 if entry["executable"] else 0o644) << 16
        info.compress_type = zipfile.ZIP_DEFLATED
        archive.writestr(info, base64.b64decode(entry["content"]))
sys.stdout.buffer.write(out.getvalue())
`;
  const input = JSON.stringify(entries.map((e) => ({
    name: e.name, executable: Boolean(e.executable), content: Buffer.from(e.content).toString('base64'),
  })));
  return execFileSync('/usr/bin/python3', ['-c', script], { input, maxBuffer: 1 << 30 });
}

// A build like the demo catalogue's: a launcher that writes `evidence` (a file name under the
// player's HOME) when it runs, and `padding` bytes that do not compress, so that a download lasts.
// The launcher then runs on while the file `${evidence}.attendre` is in HOME, as a game being
// played, and ends once it is removed.
export function evidenceBuild(folder, evidence, padding = 0) {
  const entries = [evidenceProgram(folder, evidence), { name: `${folder}/LISEZMOI.txt`, content: `${folder}\n` }];
  if (padding > 0) {
    const bytes = Buffer.alloc(padding);
    for (let offset = 0; offset < padding; offset += 32) createHash('sha256').update(String(offset)).digest().copy(bytes, offset);
    entries.push({ name: `${folder}/donnees.bin`, content: bytes });
  }
  return zipArchive(entries);
}

// The launcher of evidenceBuild, as an entry of zipArchive.
export function evidenceProgram(folder, evidence) {
  return {
    name: `${folder}/${folder}.exe`, executable: true,
    content: `#!/bin/sh\n# ${folder}: Kivora test build.\nprintf '%s\\n' "$0" > "$HOME/${evidence}"\n`
      + `while [ -e "$HOME/${evidence}.attendre" ]; do sleep 0.1; done\n`,
  };
}

export const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

export async function accessToken(stack, account) {
  const response = await serviceFetch(`${stack.backendUrl}/auth/v1/token?grant_type=password`, {
    method: 'POST',
    headers: { apikey: stack.publishableKey, 'content-type': 'application/json' },
    body: JSON.stringify({ email: account.email, password: account.password }),
  });
  const answer = await response.json();
  assert.ok(response.ok, `sign-in of ${account.email}: ${JSON.stringify(answer)}`);
  return answer.access_token;
}

export async function upload(stack, token, bucket, objectPath, bytes, type) {
  const response = await serviceFetch(`${stack.backendUrl}/storage/v1/object/${bucket}/${objectPath}`, {
    method: 'POST',
    headers: { apikey: stack.publishableKey, authorization: `Bearer ${token}`, 'content-type': type, 'x-upsert': 'false' },
    body: bytes,
  });
  assert.ok(response.ok, `upload of ${bucket}/${objectPath}: ${response.status} ${await response.text()}`);
}

let slugs = 0;

// Publishes a game of `creator` as the page would (row, then files in the game's folder), then
// approves it by SQL. `fields` are columns of `games`; `media` ({ icon, cover, banner,
// screenshots: [bytes, order] pairs or bytes, trailer }) and `build` (bytes) are uploaded.
export async function publishGame(stack, creator, { media = {}, build = null, status = 'approved', build_sha256: digest, ...fields }) {
  const id = randomUUID();
  slugs += 1;
  stack.seed('games', [{
    id, developer_id: creator.id, slug: `jeu-${slugs}-${id.slice(0, 8)}`, status: 'pending', ...fields, title: fields.title ?? 'Jeu',
  }]);
  const token = await accessToken(stack, creator);
  const folder = `${creator.id}/${id}`;
  const paths = {};
  const images = [];
  for (const type of ['icon', 'cover', 'banner']) {
    if (!media[type]) continue;
    const objectPath = `${folder}/${type}.${type === 'icon' ? 'png' : 'jpg'}`;
    await upload(stack, token, 'game-media', objectPath, media[type], type === 'icon' ? 'image/png' : 'image/jpeg');
    paths[`${type}_path`] = objectPath;
    images.push({ game_id: id, image_type: type, storage_path: objectPath, sort_order: 0, alt_text: '' });
  }
  for (const [index, shot] of (media.screenshots ?? []).entries()) {
    const [bytes, order, alt] = Array.isArray(shot) ? shot : [shot, index, ''];
    const objectPath = `${folder}/screenshot-${index}.jpg`;
    await upload(stack, token, 'game-media', objectPath, bytes, 'image/jpeg');
    images.push({ game_id: id, image_type: 'screenshot', storage_path: objectPath, sort_order: order, alt_text: alt ?? '' });
  }
  if (images.length) stack.seed('game_images', images);
  if (media.trailer) {
    const objectPath = `${folder}/trailer.webm`;
    await upload(stack, token, 'game-videos', objectPath, media.trailer, 'video/webm');
    stack.seed('game_videos', [{ game_id: id, storage_path: objectPath, title: media.trailerTitle ?? '', sort_order: 0, mime_type: 'video/webm' }]);
  }
  if (build) {
    paths.build_path = `${folder}/build.zip`;
    await upload(stack, token, 'game-builds', paths.build_path, build, 'application/zip');
    paths.build_sha256 = digest === undefined ? sha256(build) : digest;
  }
  const changes = { ...paths, status };
  const assignments = Object.keys(changes).map((column) => `${column} = data.${column}`).join(', ');
  const stored = stack.sql(
    `update public.games g set ${assignments} from json_populate_record(null::public.games, :'changes') data
     where g.id = :'id' returning to_json(g)`,
    { id, changes: JSON.stringify(changes) });
  return JSON.parse(stored.split('\n')[0]);
}

// A release of `game` as the dashboard sends it: the build stored in the game's folder, then the
// row with its digest, size, manifest (the files of `entries`, in their order) and program.
export async function publishRelease(stack, creator, game, { version, entries, launchPath = null, notes = '' }) {
  const build = zipArchive(entries);
  const manifest = JSON.stringify({ files: entries.filter((entry) => !entry.name.endsWith('/')).map((entry) => ({
    path: entry.name, size: Buffer.byteLength(entry.content), sha256: sha256(Buffer.from(entry.content)),
  })) });
  const token = await accessToken(stack, creator);
  const buildPath = `${creator.id}/${game.id}/build-${version}-${randomUUID().slice(0, 8)}.zip`;
  await upload(stack, token, 'game-builds', buildPath, build, 'application/zip');
  return restCall(stack, token, 'POST', 'game_releases', {
    game_id: game.id, version, notes, build_path: buildPath, build_sha256: sha256(build), build_size: build.length,
    manifest, manifest_sha256: sha256(Buffer.from(manifest)), launch_path: launchPath,
  });
}

// Approves `release` as an administrator does, naming the digest of its build.
export async function approveRelease(stack, admin, release) {
  const token = await accessToken(stack, admin);
  return restCall(stack, token, 'PATCH', `game_releases?id=eq.${release.id}`, { status: 'approved', approved_sha256: release.build_sha256 });
}

async function restCall(stack, token, method, resource, body) {
  const response = await serviceFetch(`${stack.backendUrl}/rest/v1/${resource}`, {
    method,
    headers: { apikey: stack.publishableKey, authorization: `Bearer ${token}`, 'content-type': 'application/json', prefer: 'return=representation' },
    body: JSON.stringify(body),
  });
  const answer = await response.json();
  assert.ok(response.ok && Array.isArray(answer) && answer.length === 1, `${method} ${resource}: ${response.status} ${JSON.stringify(answer)}`);
  return answer[0];
}

// Removes the games of `creator` (their files stay; nothing lists them any more).
export function removeGamesOf(stack, creator) {
  stack.sql(`delete from public.games where developer_id = :'id'`, { id: creator.id });
}

export async function removeFolder(folder) {
  await rm(folder, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
}
