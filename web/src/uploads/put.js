// Files into the backend's storage buckets: `put` in one request (pictures), `putLargeBuild` in
// 6 MiB pieces over the resumable-upload protocol (videos and builds).
import { SUPABASE_KEY, SUPABASE_URL } from '../config.js';
import { progressLabel, uploadErrorMessage } from '../lib/submission.js';
import { db } from '../session/client.js';
import { $ } from '../shell/dom.js';
import { loadUploadLibrary } from './library.js';

export const SESSION_EXPIRED = 'Session expirée, reconnectez-vous.';

const CHUNK_SIZE = 6291456;
const RETRY_DELAYS = [0, 3000, 5000, 10000, 20000];

export async function put(file, path, bucket = 'game-media') {
  const { error } = await db.storage.from(bucket).upload(path, file, {
    upsert: false,
    cacheControl: '3600',
    contentType: file.type || 'application/octet-stream',
  });
  if (error) throw new Error(uploadErrorMessage(file.name, error));
  return path;
}

class SessionExpired extends Error {
  constructor() {
    super(SESSION_EXPIRED);
  }
}

async function currentAccessToken(renew = false) {
  const { data } = renew ? await db.auth.refreshSession() : await db.auth.getSession();
  const token = data?.session?.access_token;
  if (!token) throw new SessionExpired();
  return token;
}

// A token can end while its request travels (a slow piece, a busy machine): the service then
// refuses it as expired, and the request is worth sending again with a renewed one.
function refusedAsExpired(error) {
  const response = error?.originalResponse;
  if (!response || ![401, 403].includes(response.getStatus())) return false;
  return /jwt expired/i.test(response.getBody() ?? '');
}

// The tus client's own rule (server errors, 409 and 423 are retried while online), except that a
// session that has ended is not tried again, and a token refused as expired is renewed once before
// the next try.
function retryRule(renewal) {
  return (error) => {
    if (error?.causingError instanceof SessionExpired) return false;
    if (refusedAsExpired(error) && !renewal.tried) {
      renewal.due = true;
      renewal.tried = true;
      return true;
    }
    const status = error?.originalResponse ? error.originalResponse.getStatus() : 0;
    const clientError = status >= 400 && status < 500 && status !== 409 && status !== 423;
    return !clientError && navigator.onLine !== false;
  };
}

// Each request of the upload carries the session's current access token, which the client renews
// as it nears its end, so an upload may outlast any one token. One call is one upload: an
// unfinished upload is never taken up again by a later call, which names another object. The
// progress is written into `button`, the submission's button unless another is given.
export async function putLargeBuild(file, path, bucket = 'game-builds', button = $('submitGame')) {
  await currentAccessToken();
  const tus = await loadUploadLibrary();
  const renewal = { due: false, tried: false };
  return new Promise((resolve, reject) => {
    const upload = new tus.Upload(file, {
      endpoint: `${SUPABASE_URL}/storage/v1/upload/resumable`,
      retryDelays: RETRY_DELAYS,
      headers: { apikey: SUPABASE_KEY, 'x-upsert': bucket === 'game-builds' ? 'true' : 'false' },
      uploadDataDuringCreation: true,
      removeFingerprintOnSuccess: true,
      storeFingerprintForResuming: false,
      chunkSize: CHUNK_SIZE,
      metadata: {
        bucketName: bucket,
        objectName: path,
        contentType: file.type || 'application/zip',
        cacheControl: '3600',
      },
      onBeforeRequest: async (request) => {
        const renew = renewal.due;
        renewal.due = false;
        request.setHeader('authorization', `Bearer ${await currentAccessToken(renew)}`);
      },
      onAfterResponse: (request, response) => {
        if (response.getStatus() < 400) renewal.tried = false;
      },
      onShouldRetry: retryRule(renewal),
      onProgress: (sent, total) => {
        if (button) button.textContent = progressLabel(sent, total);
      },
      onSuccess: () => resolve(path),
      onError: (error) => reject(error?.causingError instanceof SessionExpired ? error.causingError : error),
    });
    upload.start();
  });
}
