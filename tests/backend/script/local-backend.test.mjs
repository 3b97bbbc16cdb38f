// scripts/local-backend end to end: a fresh start loads the demo catalogue through the service,
// prints working credentials, and a restart keeps what is there.

import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { chmodSync, mkdtempSync, readFileSync, statSync } from 'node:fs';
import { createServer } from 'node:net';
import { dirname } from 'node:path';
import { after, before, test } from 'node:test';

import { createClient } from '@supabase/supabase-js';

const root = process.env.KIVORA_SOURCE_DIR ?? process.cwd();
const buildDir = dirname(process.env.KIVORA_BACKEND_BINARY ?? `${root}/build/kivora-backend`);
const localDir = mkdtempSync('/tmp/kivora-local-test.');
chmodSync(localDir, 0o755);  // the cluster inside is run by the postgres user
let env;

function script(command) {
  return spawnSync(`${root}/scripts/local-backend`, [command], { env, encoding: 'utf8' });
}

function freePort() {
  return new Promise((resolve) => {
    const server = createServer().listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

class NoRealtime {
  constructor() { throw new Error('realtime is not used'); }
}

before(async () => {
  env = { ...process.env, KIVORA_LOCAL_DIR: localDir, KIVORA_BUILD_DIR: buildDir, KIVORA_BACKEND_PORT: String(await freePort()) };
});
after(() => { script('reset'); });

test('start loads the demo catalogue and prints its accounts; stop and start keep it', async () => {
  const started = script('start');
  assert.equal(started.status, 0, started.stderr);
  const url = `http://127.0.0.1:${env.KIVORA_BACKEND_PORT}`;
  assert.match(started.stdout, new RegExp(`Local backend: ${url}`));
  const credentials = JSON.parse(readFileSync(`${localDir}/credentials.json`, 'utf8'));
  assert.deepEqual(credentials.map((c) => c.role), ['creator', 'creator', 'administrator']);
  for (const account of credentials) assert.ok(started.stdout.includes(account.password), account.email);
  assert.equal(statSync(`${localDir}/credentials.json`).mode & 0o777, 0o600);
  assert.equal(script('status').status, 0);

  const key = execFileSync('sed', ['-n', 's/^KIVORA_PUBLISHABLE_KEY:STRING=//p', `${buildDir}/CMakeCache.txt`]).toString().trim();
  const db = createClient(url, key, { auth: { persistSession: false }, realtime: { transport: NoRealtime } });
  const catalogue = await db.from('games').select('*,profiles(display_name,studio_name),game_images(*),game_videos(*)')
    .eq('status', 'approved').order('published_at', { ascending: false });
  assert.equal(catalogue.error, null);
  const games = catalogue.data;
  assert.ok(games.length >= 4, `${games.length} games`);
  assert.equal(games.filter((g) => g.featured).length, 1);
  assert.ok(new Set(games.map((g) => g.genre)).size >= 3);
  assert.equal(new Set(games.map((g) => g.developer_id)).size, 2);
  const withVideo = games.filter((g) => g.game_videos.length > 0);
  assert.equal(withVideo.length, 1);
  for (const game of games) {
    assert.ok(game.profiles.studio_name, game.title);
    assert.ok(game.cover_path && game.icon_path && game.build_path, game.title);
    assert.ok(game.build_path.startsWith(`${game.developer_id}/${game.id}/`), game.build_path);
    assert.match(game.build_sha256, /^[0-9a-f]{64}$/, game.title);
    assert.ok(game.game_images.some((i) => i.image_type === 'screenshot'), game.title);
  }
  const video = await fetch(db.storage.from('game-videos').getPublicUrl(withVideo[0].game_videos[0].storage_path).data.publicUrl);
  assert.equal(video.headers.get('content-type'), 'video/webm');
  const cover = await fetch(db.storage.from('game-media').getPublicUrl(games[0].cover_path).data.publicUrl);
  assert.equal(cover.headers.get('content-type'), 'image/jpeg');

  // A player signs in with the printed password and gets a real build holding a program.
  const creator = credentials[0];
  const signIn = await db.auth.signInWithPassword({ email: creator.email, password: creator.password });
  assert.equal(signIn.error, null);
  const signed = await db.storage.from('game-builds').createSignedUrl(games[0].build_path, 3600);
  assert.equal(signed.error, null);
  const zip = Buffer.from(await (await fetch(signed.data.signedUrl)).arrayBuffer());
  assert.equal(zip.subarray(0, 2).toString(), 'PK');
  assert.equal(createHash('sha256').update(zip).digest('hex'), games[0].build_sha256);
  assert.match(zip.toString('latin1'), /\.exe/);
  const admin = credentials[2];
  const adminDb = createClient(url, key, { auth: { persistSession: false }, realtime: { transport: NoRealtime } });
  await adminDb.auth.signInWithPassword({ email: admin.email, password: admin.password });
  const role = await adminDb.from('profiles').select('role').eq('id', (await adminDb.auth.getUser()).data.user.id).single();
  assert.equal(role.data.role, 'admin');

  // The service reaches the database only through roles bound by the row rules or the services.
  const cluster = readFileSync(`${localDir}/pg-location`, 'utf8').trim();
  const conninfo = execFileSync(`${root}/scripts/pg-cluster`, ['conninfo', cluster]).toString().trim();
  const users = execFileSync('psql', ['-X', '-q', '-t', '-A', '-c',
    "select distinct usename from pg_stat_activity where backend_type = 'client backend' and pid <> pg_backend_pid() order by 1",
    conninfo]).toString().trim().split('\n');
  assert.deepEqual(users, ['authenticator', 'supabase_auth_admin', 'supabase_storage_admin']);

  assert.equal(script('stop').status, 0);
  assert.equal(script('status').status, 3);
  const again = script('start');
  assert.equal(again.status, 0, again.stderr);
  assert.doesNotMatch(again.stdout, /Loading the demo catalogue/);
  const after = await db.from('games').select('id', { count: 'exact', head: true }).eq('status', 'approved');
  assert.equal(after.count, games.length);
  assert.equal(script('stop').status, 0);
});
