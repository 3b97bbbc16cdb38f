// Loads the demo catalogue into a fresh local backend through its own HTTP API, as the page
// would: two creators sign up and submit their games with pictures, a trailer and builds; an
// administrator (promoted with one SQL statement, as operators do) approves them.
//
//   node backend/demo/load.mjs --url URL --key KEY --db CONNINFO --media DIR --credentials FILE
//
// The media come from make_media.py. Passwords are drawn here and written to FILE (mode 0600)
// before any account exists, so a failed load never loses them.

import { execFileSync } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

import { createClient } from '@supabase/supabase-js';
import * as tus from 'tus-js-client';

const { values: args } = parseArgs({
  options: {
    url: { type: 'string' }, key: { type: 'string' }, db: { type: 'string' },
    media: { type: 'string' }, credentials: { type: 'string' }, help: { type: 'boolean' },
  },
});
if (args.help || !args.url || !args.key || !args.db || !args.media || !args.credentials) {
  console.log('usage: node backend/demo/load.mjs --url URL --key KEY --db CONNINFO --media DIR --credentials FILE');
  process.exit(args.help ? 0 : 2);
}

const here = dirname(fileURLToPath(import.meta.url));
const catalogue = JSON.parse(readFileSync(join(here, 'catalogue.json'), 'utf8'));
const POLICY_VERSION = '2026-11-22-draft';

class NoRealtime {
  constructor() { throw new Error('realtime is not used'); }
}

function client() {
  const store = new Map();
  return createClient(args.url, args.key, {
    auth: { persistSession: true, autoRefreshToken: false, detectSessionInUrl: false,
      storage: { getItem: (k) => store.get(k) ?? null, setItem: (k, v) => store.set(k, v), removeItem: (k) => store.delete(k) } },
    realtime: { transport: NoRealtime },
  });
}

function check({ error, data }, what) {
  if (error) throw new Error(`${what}: ${error.message}`);
  return data;
}

async function signUp(person, password) {
  const db = client();
  const data = check(await db.auth.signUp({
    email: person.email, password,
    options: { data: { display_name: person.display_name, studio_name: person.studio_name,
      privacy_policy_version: POLICY_VERSION, privacy_accepted_at: new Date().toISOString() } },
  }), `sign-up of ${person.email}`);
  if (!data.session) throw new Error('the backend asks for e-mail confirmation; start it without --require-email-confirmation');
  check(await db.from('privacy_consents').insert({ user_id: data.user.id, policy_version: POLICY_VERSION,
    accepted_at: new Date().toISOString() }), 'privacy consent');
  return { db, id: data.user.id, token: data.session.access_token };
}

function resumable(account, file, bucket, path, type) {
  return new Promise((resolve, reject) => {
    new tus.Upload(file, {
      endpoint: `${args.url}/storage/v1/upload/resumable`,
      retryDelays: [0, 3000, 5000],
      headers: { authorization: `Bearer ${account.token}`, apikey: args.key, 'x-upsert': bucket === 'game-builds' ? 'true' : 'false' },
      uploadDataDuringCreation: true,
      removeFingerprintOnSuccess: true,
      chunkSize: 6291456,
      metadata: { bucketName: bucket, objectName: path, contentType: type, cacheControl: '3600' },
      onError: reject,
      onSuccess: resolve,
    }).start();
  });
}

async function submit(account, game, folder, studio) {
  const { db, id } = account;
  const row = check(await db.from('games').insert({
    developer_id: id, developer_name: studio, title: game.title,
    slug: `${game.title.normalize('NFD').replace(/[\u0300-\u036f]/g, '').toLowerCase().replace(/[^a-z0-9]+/g, '-').replace(/^-|-$/g, '')}-${String(Date.now()).slice(-6)}`,
    short_description: game.tagline, tagline: game.tagline, description: game.description, genre: game.genre,
    platforms: game.platforms, languages: game.languages, version: game.version, age_rating: game.age_rating,
    website_url: null, discord_url: null, download_url: null, requirements: game.requirements,
    controls: game.controls, content_warnings: '', developer_notes: 'Jeu de démonstration.', status: 'pending',
  }).select().single(), `submission of ${game.title}`);
  const base = `${id}/${row.id}`;
  const pictures = [['icon', 0, 'icon.png', 'image/png'], ['cover', 0, 'cover.jpg', 'image/jpeg'],
    ['banner', 0, 'banner.jpg', 'image/jpeg'], ['screenshot', 0, 'screenshot-0.jpg', 'image/jpeg'],
    ['screenshot', 1, 'screenshot-1.jpg', 'image/jpeg'], ['screenshot', 2, 'screenshot-2.jpg', 'image/jpeg']];
  const paths = {};
  for (const [type, order, file, mime] of pictures) {
    const bytes = readFileSync(join(folder, file));
    const path = `${base}/${type}-${order}-${Date.now()}.${file.split('.').pop()}`;
    check(await db.storage.from('game-media').upload(path, new Blob([bytes], { type: mime }),
      { upsert: false, cacheControl: '3600', contentType: mime }), `upload of ${path}`);
    check(await db.from('game_images').insert({ game_id: row.id, image_type: type, storage_path: path,
      alt_text: game.title, sort_order: order, mime_type: mime, file_size: bytes.length }), 'picture row');
    if (type !== 'screenshot') paths[`${type}_path`] = path;
  }
  if (game.video) {
    const bytes = readFileSync(join(folder, 'trailer.webm'));
    const path = `${base}/trailer-0-${Date.now()}.webm`;
    await resumable(account, bytes, 'game-videos', path, 'video/webm');
    check(await db.from('game_videos').insert({ game_id: row.id, storage_path: path, title: 'trailer',
      sort_order: 0, mime_type: 'video/webm', file_size: bytes.length }), 'video row');
  }
  check(await db.from('games').update(paths).eq('id', row.id), 'file paths');
  // The build travels, then its release names it with its digest (installers check the bytes
  // they receive against it), size, manifest and program.
  const buildPath = `${base}/build-${Date.now()}.zip`;
  const build = readFileSync(join(folder, 'build.zip'));
  await resumable(account, build, 'game-builds', buildPath, 'application/zip');
  const manifest = readFileSync(join(folder, 'build-manifest.json'), 'utf8');
  const release = check(await db.from('game_releases').insert({
    game_id: row.id, version: game.version, notes: '', build_path: buildPath, build_sha256: sha256(build),
    build_size: build.length, manifest, manifest_sha256: sha256(manifest),
    launch_path: JSON.parse(manifest).files.find((file) => file.path.toLowerCase().endsWith('.exe')).path,
  }).select('id,build_sha256').single(), `release of ${game.title}`);
  return { gameId: row.id, release };
}

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

const password = () => randomBytes(12).toString('base64url');
const people = [...catalogue.creators.map((c) => ({ ...c, role: 'creator' })),
  { ...catalogue.administrator, key: 'admin', role: 'administrator' }];
const credentials = people.map((p) => ({ role: p.role, name: p.studio_name || p.display_name, email: p.email, password: password() }));
writeFileSync(args.credentials, `${JSON.stringify(credentials, null, 2)}\n`, { mode: 0o600 });

const accounts = {};
for (const [index, person] of people.entries()) {
  accounts[person.key] = await signUp(person, credentials[index].password);
  if (person.role === 'creator') {
    check(await accounts[person.key].db.from('profiles').update({ country: person.country, bio: person.bio })
      .eq('id', accounts[person.key].id), 'profile');
  }
}
// Only an operator makes an administrator.
execFileSync('psql', ['-X', '-q', '-v', 'ON_ERROR_STOP=1', '-v', `id=${accounts.admin.id}`, args.db],
  { input: "update public.profiles set role = 'admin' where id = :'id';\n" });

const studios = Object.fromEntries(catalogue.creators.map((c) => [c.key, c.studio_name]));
for (const [index, game] of catalogue.games.entries()) {
  const { gameId, release } = await submit(accounts[game.creator], game, join(args.media, String(index)), studios[game.creator]);
  // Approving the first release publishes the game; then its date, a day apart from the others
  // so that the newest-first lists have a settled order.
  check(await accounts.admin.db.from('game_releases').update({ status: 'approved', approved_sha256: release.build_sha256,
    rejection_reason: null }).eq('id', release.id), `approval of ${game.title}`);
  const published = new Date(Date.now() - (catalogue.games.length - index) * 86400000).toISOString();
  check(await accounts.admin.db.from('games').update({ published_at: published, featured: game.featured })
    .eq('id', gameId), `publication of ${game.title}`);
  console.log(`  ${game.title} (${game.genre})${game.featured ? ', à la une' : ''}${game.video ? ', avec bande-annonce' : ''}`);
}
