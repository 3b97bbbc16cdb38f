// Resumable uploads through the real tus-js-client with the page's settings.

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import * as tus from 'tus-js-client';

import { KEY, pageClient, startStack, uniqueEmail } from './harness.mjs';

let stack;
before(async () => { stack = await startStack(); });
after(async () => { await stack?.stop(); });

const CHUNK = 6291456;

async function creatorWithGame(label) {
  const { client } = pageClient(stack.url);
  const { data } = await client.auth.signUp({ email: uniqueEmail(label), password: 'pw-12345678' });
  const uid = data.user.id;
  const game = await client.from('games').insert({ developer_id: uid, title: label, slug: `${label}-123456`, status: 'pending' })
    .select().single();
  return { client, uid, gameId: game.data.id, token: data.session.access_token };
}

// The upload as the page's putLargeBuild configures it.
function pageUpload(file, { token, bucket, path, type }, callbacks) {
  return new tus.Upload(file, {
    endpoint: `${stack.url}/storage/v1/upload/resumable`,
    retryDelays: [0, 3000, 5000, 10000, 20000],
    headers: { authorization: `Bearer ${token}`, apikey: KEY, 'x-upsert': bucket === 'game-builds' ? 'true' : 'false' },
    uploadDataDuringCreation: true,
    removeFingerprintOnSuccess: true,
    chunkSize: CHUNK,
    metadata: { bucketName: bucket, objectName: path, contentType: type, cacheControl: '3600' },
    ...callbacks,
  });
}

function run(upload) {
  return new Promise((resolve, reject) => {
    upload.options.onSuccess = resolve;
    upload.options.onError = reject;
    upload.start();
  });
}

function bytesOf(size) {
  const data = Buffer.alloc(size);
  for (let i = 0; i < size; i += 1) data[i] = (i * 7 + Math.floor(i / 251)) % 256;
  return data;
}

test('a 13 MB build travels in 6 MiB pieces and is stored whole', async () => {
  const { client, uid, gameId, token } = await creatorWithGame('big');
  const file = bytesOf(13 * 1024 * 1024 + 12345);
  const path = `${uid}/${gameId}/build-1.zip`;
  const progress = [];
  await run(pageUpload(file, { token, bucket: 'game-builds', path, type: 'application/zip' },
    { onProgress: (sent, total) => progress.push([sent, total]) }));
  assert.ok(progress.length > 0);
  assert.deepEqual(progress.at(-1), [file.length, file.length]);

  const { data, error } = await client.storage.from('game-builds').createSignedUrl(path, 3600);
  assert.equal(error, null);
  const downloaded = Buffer.from(await (await fetch(data.signedUrl)).arrayBuffer());
  assert.equal(downloaded.length, file.length);
  assert.ok(downloaded.equals(file));
  // The build may be sent again over itself while the game waits for moderation.
  await run(pageUpload(bytesOf(1000), { token, bucket: 'game-builds', path, type: 'application/zip' }, {}));
});

test('an interrupted upload resumes from the offset the service reports', async () => {
  const { client, uid, gameId, token } = await creatorWithGame('resume');
  const file = bytesOf(2 * CHUNK + 777);
  const path = `${uid}/${gameId}/trailer-0-1.webm`;
  const target = { token, bucket: 'game-videos', path, type: 'video/webm' };
  let firstUrl;
  await new Promise((resolve, reject) => {
    const upload = pageUpload(file, target, {
      onChunkComplete: (chunk, accepted) => {
        if (accepted >= CHUNK) {
          firstUrl = upload.url;
          upload.abort().then(resolve, reject);
        }
      },
      onError: reject,
    });
    upload.start();
  });
  assert.ok(firstUrl);
  const resumedFrom = [];
  await run(new tus.Upload(file, { ...pageUpload(file, target, {}).options, uploadUrl: firstUrl,
    onProgress: (sent) => resumedFrom.push(sent) }));
  // The first piece was not sent again.
  assert.ok(resumedFrom.length > 0 && Math.min(...resumedFrom) >= CHUNK, String(resumedFrom[0]));
  const stored = await client.storage.from('game-videos').createSignedUrl(path, 60);
  assert.ok(Buffer.from(await (await fetch(stored.data.signedUrl)).arrayBuffer()).equals(file));

  // A video never replaces another: the second attempt fails at once with the service's answer.
  const error = await run(pageUpload(bytesOf(10), target, {})).then(() => null, (e) => e);
  assert.equal(error.originalResponse.getStatus(), 400);
  assert.equal(JSON.parse(error.originalResponse.getBody()).statusCode, '409');
});

test('a video of a type the bucket refuses is stopped before any byte is sent', async () => {
  const { uid, gameId, token } = await creatorWithGame('avi');
  const error = await run(pageUpload(bytesOf(5000), { token, bucket: 'game-videos', path: `${uid}/${gameId}/trailer-0-2.avi`,
    type: 'video/x-msvideo' }, {})).then(() => null, (e) => e);
  assert.equal(error.originalResponse.getStatus(), 415);
});
