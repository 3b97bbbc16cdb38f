// Every backend call the page makes, through the real supabase-js against the real service.

import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { after, before, describe, test } from 'node:test';

import { gameListed, listedGame } from '../../../web/src/parts/columns.js';
import { FIRST_PAGE_ROWS, PAGES_AT_ONCE, readAll, readAllIn } from '../../../web/src/session/read-all.js';
import { KEY, pageClient, startBackend, startStack, uniqueEmail } from './harness.mjs';

let stack;
before(async () => { stack = await startStack(); });
after(async () => { await stack?.stop(); });

const PASSWORD = 'pw-12345678';
const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

async function signedUpCreator(label) {
  const { client, store } = pageClient(stack.url);
  const email = uniqueEmail(label);
  const { data, error } = await client.auth.signUp({
    email, password: PASSWORD,
    options: { data: { display_name: label, studio_name: `${label} studio`, privacy_policy_version: '2026-11',
      privacy_accepted_at: '2026-11-22T10:00:00.000Z' } },
  });
  assert.equal(error, null);
  return { client, store, email, user: data.user, session: data.session };
}

// The row that the submission form inserts.
function submission(developerId, title) {
  return {
    developer_id: developerId, developer_name: 'Studio', title, slug: `${title.toLowerCase()}-123456`,
    short_description: 'Une phrase', tagline: 'Une phrase', description: 'Longue description', genre: 'Action',
    platforms: ['Windows'], languages: ['Français', 'Anglais'], version: '1.0.0', age_rating: 'PEGI 7',
    website_url: null, discord_url: null, download_url: null, requirements: '', controls: '',
    content_warnings: '', developer_notes: 'pour la modération', status: 'pending',
  };
}

describe('accounts', () => {
  test('sign-up, sign-in, session, refresh and sign-out behave as the page expects', async () => {
    const { client, store } = pageClient(stack.url);
    const events = [];
    client.auth.onAuthStateChange((event) => events.push(event));
    const email = uniqueEmail('session');
    const metadata = { display_name: 'Ann', studio_name: 'Aurore', privacy_policy_version: '2026-11',
      privacy_accepted_at: '2026-11-22T10:00:00.000Z' };

    const signUp = await client.auth.signUp({ email, password: PASSWORD, options: { data: metadata } });
    assert.equal(signUp.error, null);
    assert.ok(signUp.data.session?.access_token);
    assert.deepEqual(signUp.data.user.user_metadata, metadata);
    assert.ok(store.has('sb-127-auth-token'), 'the session is persisted');

    const again = await client.auth.signUp({ email, password: PASSWORD });
    assert.equal(again.error.name, 'AuthApiError');
    assert.equal(again.error.code, 'user_already_exists');
    assert.equal(again.error.status, 422);

    const wrong = await client.auth.signInWithPassword({ email, password: 'not-the-password' });
    assert.equal(wrong.error.code, 'invalid_credentials');
    assert.equal(wrong.error.message, 'Invalid login credentials');
    assert.equal(wrong.data.session, null);

    const signIn = await client.auth.signInWithPassword({ email, password: PASSWORD });
    assert.equal(signIn.error, null);
    const { data: { session } } = await client.auth.getSession();
    assert.equal(session.user.id, signUp.data.user.id);
    assert.equal(session.user.email, email);
    assert.deepEqual(session.user.user_metadata, metadata);

    const refreshed = await client.auth.refreshSession();
    assert.equal(refreshed.error, null);
    assert.notEqual(refreshed.data.session.refresh_token, session.refresh_token);
    assert.notEqual(refreshed.data.session.access_token, undefined);
    const me = await client.auth.getUser();
    assert.equal(me.data.user.id, session.user.id);

    const signOut = await client.auth.signOut();
    assert.equal(signOut.error, null);
    assert.equal((await client.auth.getSession()).data.session, null);
    assert.ok(!store.has('sb-127-auth-token'));
    for (const event of ['SIGNED_IN', 'TOKEN_REFRESHED', 'SIGNED_OUT']) assert.ok(events.includes(event), event);
  });

  test('with confirmation required the sign-up answers no session and the account cannot sign in', async () => {
    const confirming = await startBackend(`${stack.conninfo} user=authenticator`, `${stack.dataDir}/confirming`, ['--require-email-confirmation']);
    try {
      const { client } = pageClient(confirming.url);
      const email = uniqueEmail('unconfirmed');
      const { data, error } = await client.auth.signUp({ email, password: PASSWORD, options: { data: { display_name: 'U' } } });
      assert.equal(error, null);
      assert.equal(data.session, null);
      assert.equal(data.user.email, email);
      const signIn = await client.auth.signInWithPassword({ email, password: PASSWORD });
      assert.equal(signIn.error.code, 'email_not_confirmed');
    } finally {
      await confirming.stop();
    }
  });
});

describe('ended sessions and taken addresses', () => {
  test('a session signed out elsewhere reads, writes and stores nothing, and signs out cleanly', async () => {
    const creator = await signedUpCreator('ended');
    const { client: other, store } = pageClient(stack.url);
    const signIn = await other.auth.signInWithPassword({ email: creator.email, password: PASSWORD });
    assert.equal(signIn.error, null);
    const game = await other.from('games').insert(submission(creator.user.id, 'Fin')).select('id').single();
    assert.equal(game.error, null);
    const { client: third, store: thirdStore } = pageClient(stack.url);
    assert.equal((await third.auth.signInWithPassword({ email: creator.email, password: PASSWORD })).error, null);

    assert.equal((await creator.client.auth.signOut()).error, null);
    const read = await other.from('games').select('id').eq('id', game.data.id);
    assert.equal(read.status, 401);
    assert.equal(read.error.code, 'PGRST301');
    const written = await other.from('games').update({ title: 'Après' }).eq('id', game.data.id);
    assert.equal(written.status, 401);
    const stored = await other.storage.from('game-builds').upload(`${creator.user.id}/${game.data.id}/build-1.zip`,
      new Blob(['PK']), { contentType: 'application/zip', upsert: true });
    assert.equal(stored.error?.statusCode, '403');
    // The client reads the service's session_not_found as a session gone, and forgets it.
    const user = await other.auth.getUser();
    assert.equal(user.error?.name, 'AuthSessionMissingError');
    assert.ok(!store.has('sb-127-auth-token'), 'the ended session is forgotten');
    assert.equal((await other.auth.signOut()).error, null);
    // Signing out with the ended session's token is answered as already done.
    assert.equal((await third.auth.signOut()).error, null);
    assert.ok(!thirdStore.has('sb-127-auth-token'));
    assert.equal(stack.sql(`select title from public.games where id = :'id'`, { id: game.data.id }), 'Fin');
  });

  test('with confirmation required a taken address signs up like a new one', async () => {
    const confirming = await startBackend(`${stack.conninfo} user=authenticator`, `${stack.dataDir}/confirming-taken`,
      ['--require-email-confirmation', '--sign-up-per-address', '1000000']);
    try {
      const taken = await signedUpCreator('taken');
      const { client } = pageClient(confirming.url);
      const fresh = await client.auth.signUp({ email: uniqueEmail('fresh'), password: PASSWORD });
      const again = await client.auth.signUp({ email: taken.email, password: 'another-password' });
      assert.equal(again.error, null);
      assert.equal(again.data.session, null);
      assert.equal(again.data.user.email, taken.email);
      assert.notEqual(again.data.user.id, taken.user.id);
      assert.deepEqual(Object.keys(again.data.user).sort(), Object.keys(fresh.data.user).sort());
    } finally {
      await confirming.stop();
    }
  });
});

describe('rows', () => {
  test('submission, dashboard, moderation, catalogue and studio directory', async () => {
    const creator = await signedUpCreator('creator');
    const uid = creator.user.id;
    const db = creator.client;

    // Session start: the profile and the privacy consent.
    const profile = await db.from('profiles').select('*').eq('id', uid).maybeSingle();
    assert.equal(profile.error, null);
    assert.equal(profile.data.role, 'creator');
    const noConsent = await db.from('privacy_consents').select('id').eq('user_id', uid).eq('policy_version', '2026-11').maybeSingle();
    assert.deepEqual([noConsent.error, noConsent.data], [null, null]);
    const consent = await db.from('privacy_consents').insert({ user_id: uid, policy_version: '2026-11', accepted_at: '2026-11-22T10:00:00.000Z' });
    assert.equal(consent.error, null);
    const twice = await db.from('privacy_consents').insert({ user_id: uid, policy_version: '2026-11', accepted_at: new Date().toISOString() });
    assert.equal(twice.error.code, '23505');

    // Profile page.
    const saved = await db.from('profiles').update({ display_name: 'Créa', studio_name: 'Studio Créa', country: 'France',
      bio: 'Bio', website_url: null, social_links: { discord: '', youtube: 'https://youtube.example/c' } }).eq('id', uid);
    assert.equal(saved.error, null);

    // Submission: the game, its pictures and video rows, then its paths.
    const inserted = await db.from('games').insert(submission(uid, 'Aurore')).select().single();
    assert.equal(inserted.error, null);
    assert.equal(inserted.status, 201);
    assert.match(inserted.data.id, /^[0-9a-f-]{36}$/);
    assert.deepEqual(inserted.data.languages, ['Français', 'Anglais']);
    const gameId = inserted.data.id;
    const image = await db.from('game_images').insert({ game_id: gameId, image_type: 'cover', storage_path: `${uid}/${gameId}/cover-0-1.png`,
      alt_text: 'Aurore', sort_order: 0, mime_type: 'image/png', file_size: 10 });
    assert.equal(image.error, null);
    const video = await db.from('game_videos').insert({ game_id: gameId, storage_path: `${uid}/${gameId}/trailer-0-1.mp4`,
      title: 'trailer', sort_order: 0, mime_type: 'video/mp4', file_size: 100 });
    assert.equal(video.error, null);
    const paths = await db.from('games').update({ cover_path: `${uid}/${gameId}/cover-0-1.png` }).eq('id', gameId);
    assert.equal(paths.error, null);
    // The build, stored first, then its release: digest, size, manifest and launch target.
    const build = new TextEncoder().encode('PK\u0003\u0004 Aurore');
    const buildPath = `${uid}/${gameId}/build-1.zip`;
    assert.equal((await db.storage.from('game-builds').upload(buildPath, new Blob([build], { type: 'application/zip' }), { upsert: true })).error, null);
    const manifest = JSON.stringify({ files: [{ path: 'Aurore.exe', size: 3, sha256: sha256('exe') }] });
    const release = await db.from('game_releases').insert({ game_id: gameId, version: '1.0.0', notes: '', build_path: buildPath,
      build_sha256: sha256(build), build_size: build.length, manifest, manifest_sha256: sha256(manifest), launch_path: 'Aurore.exe' })
      .select('id,status').single();
    assert.equal(release.error, null);
    assert.equal(release.data.status, 'pending');

    // Dashboard.
    const mine = await db.from('games').select('*').eq('developer_id', uid).order('created_at', { ascending: false });
    assert.deepEqual(mine.data.map((g) => g.status), ['pending']);
    const events = await db.from('game_events').select('game_id,event_type').in('game_id', [gameId]);
    assert.deepEqual(events.data, []);

    // A creator does not approve its own game; the refusal reaches the client as it is.
    const selfApproval = await db.from('games').update({ status: 'approved', published_at: new Date().toISOString() }).eq('id', gameId);
    assert.equal(selfApproval.error.code, '42501');
    assert.equal(selfApproval.status, 403);

    // Administration.
    const admin = await signedUpCreator('moderator');
    stack.sql("update public.profiles set role = 'admin' where id = :'id'", { id: admin.user.id });
    const all = await admin.client.from('games').select('*,profiles(display_name,studio_name),game_images(*),game_videos(*)')
      .order('created_at', { ascending: false });
    assert.equal(all.error, null);
    const queued = all.data.find((g) => g.id === gameId);
    assert.deepEqual(queued.profiles, { display_name: 'Créa', studio_name: 'Studio Créa' });
    assert.equal(queued.game_images.length, 1);
    assert.equal(queued.game_videos.length, 1);
    const accounts = await admin.client.from('profiles').select('*', { count: 'exact', head: true });
    assert.equal(accounts.error, null);
    assert.equal(accounts.count, Number(stack.sql('select count(*) from public.profiles')));
    const review = await admin.client.from('games').select('*,profiles(display_name,studio_name),game_images(*),game_videos(*),game_private_notes(developer_notes)').eq('id', gameId).single();
    // The notes sent with the game are kept apart, for the owner and administrators only.
    assert.equal(review.data.developer_notes, '');
    assert.equal(review.data.game_private_notes.developer_notes, 'pour la modération');
    const waiting = await admin.client.from('game_releases').select('id,version,build_sha256,build_size,launch_path')
      .eq('game_id', gameId).eq('status', 'pending');
    assert.deepEqual(waiting.data.map((r) => [r.id, r.version, r.build_size, r.launch_path]), [[release.data.id, '1.0.0', build.length, 'Aurore.exe']]);
    // Approving the first release publishes the game; the approval names the digest it saw.
    const wrongDigest = await admin.client.from('game_releases').update({ status: 'approved', approved_sha256: sha256('other'), rejection_reason: null })
      .eq('id', release.data.id);
    assert.equal(wrongDigest.error.code, '23514');
    const approveRelease = await admin.client.from('game_releases').update({ status: 'approved', approved_sha256: waiting.data[0].build_sha256, rejection_reason: null })
      .eq('id', release.data.id);
    assert.equal(approveRelease.error, null);
    const approve = await admin.client.from('games').update({ status: 'approved', rejection_reason: null, published_at: new Date().toISOString() }).eq('id', gameId);
    assert.equal(approve.error, null);
    assert.equal((await admin.client.from('games').update({ featured: true }).eq('id', gameId)).error, null);
    // Once the game is public, neither a visitor nor another creator reads the notes.
    const rival = await signedUpCreator('rival');
    for (const reader of [pageClient(stack.url).client, rival.client]) {
      for (const select of ['*', 'developer_notes', 'id,game_private_notes(*)']) {
        const seen = await reader.from('games').select(select).eq('id', gameId);
        // The game is public; the embed of the notes is refused to a visitor, empty to a creator.
        if (select === '*') assert.equal(seen.data.length, 1, select);
        assert.doesNotMatch(JSON.stringify(seen), /pour la modération/, select);
      }
      assert.doesNotMatch(JSON.stringify(await reader.from('game_private_notes').select('*')), /pour la modération/);
    }

    // Catalogue for a visitor, and usage events.
    const visitor = pageClient(stack.url).client;
    const catalogue = await visitor.from('games').select('*,profiles(display_name,studio_name),game_images(*),game_videos(*)')
      .eq('status', 'approved').order('published_at', { ascending: false });
    assert.equal(catalogue.error, null);
    const listed = catalogue.data.find((g) => g.id === gameId);
    assert.equal(listed.featured, true);
    assert.deepEqual([listed.version, listed.build_path, listed.build_sha256, listed.current_release_id],
      ['1.0.0', buildPath, sha256(build), release.data.id]);
    const releases = await visitor.from('game_releases').select('id,version,notes,build_size,reviewed_at')
      .eq('game_id', gameId).eq('status', 'approved').order('created_at', { ascending: false });
    assert.deepEqual(releases.data.map((r) => r.version), ['1.0.0']);
    assert.deepEqual(listed.profiles, { display_name: 'Créa', studio_name: 'Studio Créa' });
    assert.equal(listed.game_videos[0].storage_path, `${uid}/${gameId}/trailer-0-1.mp4`);
    // The catalogue's listing, read under one-letter keys, gives the games back as the columns'
    // own names do, relations included.
    const approvedOnes = (columns) => visitor.from('games').select(columns).eq('status', 'approved').order('id');
    const [short, named] = await Promise.all([approvedOnes(gameListed), approvedOnes(gameListed.replace(/\b[a-z]:/g, ''))]);
    assert.equal(short.error, null);
    assert.ok(named.data.some((game) => game.id === gameId && game.game_images.length === 1 && game.game_videos.length === 1));
    assert.deepEqual(short.data.map(listedGame), named.data);
    const fallback = await Promise.all([
      visitor.from('game_images').select('*').in('game_id', [gameId]),
      visitor.from('profiles').select('id,display_name,studio_name').in('id', [uid]),
      visitor.from('game_videos').select('*').in('game_id', [gameId]),
    ]);
    assert.deepEqual(fallback.map((r) => [r.error, r.data.length]), [[null, 1], [null, 1], [null, 1]]);
    assert.equal((await visitor.from('game_events').insert({ game_id: gameId, event_type: 'view' })).error, null);
    const counted = await db.from('game_events').select('game_id,event_type').in('game_id', [gameId]);
    assert.deepEqual(counted.data, [{ game_id: gameId, event_type: 'view' }]);
    const missing = await visitor.from('games').select('*').eq('id', '00000000-0000-4000-8000-000000000000').maybeSingle();
    assert.deepEqual([missing.error, missing.data], [null, null]);

    // Studio directory.
    const studios = await visitor.from('public_studios').select('*').order('published_games', { ascending: false });
    assert.equal(studios.error, null);
    const studio = await visitor.from('public_studios').select('*').eq('id', uid).maybeSingle();
    assert.equal(studio.data.published_games, 1);
    assert.equal(studio.data.studio_name, 'Studio Créa');
    const studioGames = await visitor.from('games').select('*,game_images(*),game_videos(*)').eq('developer_id', uid)
      .eq('status', 'approved').order('published_at', { ascending: false });
    assert.deepEqual(studioGames.data.map((g) => g.id), [gameId]);
  });
});

describe('lists read whole', () => {
  test('the page reads every row once and in order, its counted pages together', async () => {
    // Requests to the rows API that were answered (the client tries again, unseen by the page,
    // when an idle connection was closed under it): the range asked, whether a count was, and
    // how many were in flight at once.
    const requests = [];
    let inFlight = 0;
    let mostInFlight = 0;
    const { client } = pageClient(stack.url, KEY, {
      fetch: async (input, init) => {
        inFlight += 1;
        mostInFlight = Math.max(mostInFlight, inFlight);
        try {
          const response = await fetch(input, init);
          const prefer = new Headers(init?.headers).get('prefer');
          requests.push({ offset: Number(new URL(String(input)).searchParams.get('offset') ?? 0), counted: prefer === 'count=exact' });
          return response;
        } finally {
          inFlight -= 1;
        }
      },
    });
    // [approved games of one creator, requests expected, pages asked at once at most]
    const cases = [[0, 1, 1], [999, 1, 1], [1000, 1, 1], [2345, 3, 2], [5001, 6, PAGES_AT_ONCE]];
    for (const [count, expectedRequests, atOnce] of cases) {
      const { user } = await signedUpCreator(`liste${count}`);
      // Inserted without the per-row triggers (the studio directory's), which are not read here.
      stack.sql(`set session_replication_role = replica;
        insert into public.games (developer_id, title, slug, status, published_at)
        select :'owner'::uuid, 'Jeu ' || n, 'liste-' || :'count' || '-' || n, 'approved', timestamp '2026-01-01' + (n % 50) * interval '1 day'
        from generate_series(1, :count) n`, { owner: user.id, count });
      const expected = stack.sql(`select id from public.games where developer_id = :'owner'
        order by published_at desc nulls last, id`, { owner: user.id }).split('\n').filter(Boolean);
      requests.length = 0;
      mostInFlight = 0;
      const { data, error } = await readAll(() => client.from('games').select('id').eq('developer_id', user.id)
        .order('published_at', { ascending: false, nullsFirst: false }).order('id'));
      assert.equal(error, null, String(count));
      assert.deepEqual(data.map((row) => row.id), expected, String(count));
      assert.equal(requests.length, expectedRequests, `${count}: ${JSON.stringify(requests)}`);
      assert.deepEqual(requests.filter((r) => r.counted).map((r) => r.offset), [0], String(count));
      assert.equal(mostInFlight, atOnce, String(count));

      // A list shown while it is read: a short first page, handed over once when more rows follow,
      // before they have all come; the pages after it with the columns of their own query, their
      // rows as `followingRow` makes them; the same rows in the end.
      requests.length = 0;
      const early = [];
      const games = (columns) => () => client.from('games').select(columns).eq('developer_id', user.id)
        .order('published_at', { ascending: false, nullsFirst: false }).order('id');
      const shown = await readAll(games('id,slug'),
        { firstPage: (rows) => early.push({ ids: rows.map((row) => row.id), answered: requests.length }), following: games('k:id'),
          followingRow: ({ k }) => ({ id: k }) });
      assert.equal(shown.error, null, String(count));
      assert.deepEqual(shown.data.map((row) => row.id), expected, String(count));
      assert.deepEqual(shown.data.map((row) => Object.keys(row).join()), expected.map((_, i) => (i < FIRST_PAGE_ROWS ? 'id,slug' : 'id')),
        String(count));
      assert.deepEqual(early.map((e) => e.ids), count > FIRST_PAGE_ROWS ? [expected.slice(0, FIRST_PAGE_ROWS)] : [], String(count));
      for (const { answered } of early) assert.ok(answered < requests.length, `${count}: handed over after ${answered} of ${requests.length} answers`);
      assert.equal(requests.length, 1 + Math.ceil(Math.max(0, count - FIRST_PAGE_ROWS) / 1000), String(count));
    }

    // An `in` filter over many ids: a hundred ids a request, several requests at once, rows in order.
    const ids = stack.sql(`select id from public.games where slug like 'liste-2345-%' order by id limit 250`).split('\n');
    mostInFlight = 0;
    const some = await readAllIn(ids, (part) => client.from('games').select('id').in('id', part).order('id'));
    assert.equal(some.error, null);
    assert.deepEqual(some.data.map((row) => row.id), ids);
    assert.equal(mostInFlight, 3);

    const refused = await readAll(() => client.from('games').select('id,no_such_column').order('id'));
    assert.equal(refused.data, null);
    assert.match(refused.error.message, /no_such_column/);
  });
});

describe('storage', () => {
  test('pictures upload once, builds are signed and downloaded, refusals carry their status', async () => {
    const creator = await signedUpCreator('artist');
    const uid = creator.user.id;
    const game = await creator.client.from('games').insert(submission(uid, 'Toile')).select().single();
    const folder = `${uid}/${game.data.id}`;
    const media = creator.client.storage.from('game-media');

    const bytes = new Uint8Array(2048).map((_, i) => (i * 31) % 256);
    const picture = new File([bytes], 'cover.png', { type: 'image/png' });
    const put = await media.upload(`${folder}/cover-0-1.png`, picture, { upsert: false, cacheControl: '3600', contentType: 'image/png' });
    assert.equal(put.error, null);
    assert.equal(put.data.path, `${folder}/cover-0-1.png`);
    const publicUrl = media.getPublicUrl(`${folder}/cover-0-1.png`).data.publicUrl;
    const served = await fetch(publicUrl);
    assert.equal(served.status, 200);
    assert.deepEqual(new Uint8Array(await served.arrayBuffer()), bytes);

    const again = await media.upload(`${folder}/cover-0-1.png`, picture, { upsert: false, cacheControl: '3600', contentType: 'image/png' });
    assert.equal(again.error.message, 'The resource already exists');
    assert.equal(again.error.statusCode, '409');
    const gif = await media.upload(`${folder}/anim.gif`, new Blob(['GIF89a'], { type: 'image/gif' }), { upsert: false });
    assert.equal(gif.error.statusCode, '415');
    const foreign = await media.upload(`00000000-0000-4000-8000-000000000000/${game.data.id}/x.png`, picture, { upsert: false });
    assert.equal(foreign.error.statusCode, '403');
    // A file without a type travels as application/octet-stream, which pictures refuse.
    const untyped = await media.upload(`${folder}/untyped.png`, new Blob([bytes]), { upsert: false, contentType: 'image/png' });
    assert.equal(untyped.error.statusCode, '415');
    // Raw bodies are uploads too.
    const raw = await media.upload(`${folder}/raw.webp`, bytes.buffer, { upsert: false, contentType: 'image/webp', cacheControl: '3600' });
    assert.equal(raw.error, null);

    const builds = creator.client.storage.from('game-builds');
    const zip = new Blob(['PK\u0003\u0004 build'], { type: 'application/zip' });
    assert.equal((await builds.upload(`${folder}/build-1.zip`, zip, { upsert: true })).error, null);
    const signed = await builds.createSignedUrl(`${folder}/build-1.zip`, 3600);
    assert.equal(signed.error, null);
    assert.ok(signed.data.signedUrl.startsWith(`${stack.url}/storage/v1/object/sign/game-builds/${folder}/build-1.zip?token=`));
    assert.equal(await (await fetch(signed.data.signedUrl)).text(), 'PK\u0003\u0004 build');
    const visitor = pageClient(stack.url).client.storage.from('game-builds');
    const refused = await visitor.createSignedUrl(`${folder}/build-1.zip`, 3600);
    assert.equal(refused.data, null);
    assert.equal(refused.error.message, 'Object not found');
  });
});

test('requests without the publishable key are refused', async () => {
  const { client } = pageClient(stack.url, 'not-the-key');
  const { error } = await client.from('games').select('*');
  assert.equal(error.code, 'PGRST000');
  assert.notEqual(KEY, 'not-the-key');
});
