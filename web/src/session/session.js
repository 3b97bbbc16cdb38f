// Who is signed in: `refresh` reads the session and profile and shows them in the header;
// `recordPrivacyConsent` keeps the accepted policy version once per account.
import { state } from '../state.js';
import { showSignedInState } from '../shell/header.js';
import { errorText } from '../lib/text.js';
import { db } from './client.js';

export const PRIVACY_POLICY_VERSION = '2026-11-22-draft';

async function readSession() {
  try {
    const { data } = await db.auth.getSession();
    return data?.session ?? null;
  } catch (failure) {
    console.warn(errorText(failure));
    return null;
  }
}

async function readProfile(userId) {
  try {
    const { data, error } = await db.from('profiles').select('*').eq('id', userId).limit(1).maybeSingle();
    return error ? null : (data ?? null);
  } catch {
    return null;
  }
}

async function storeConsent(userId, version, acceptedAt) {
  try {
    const { data: found } = await db
      .from('privacy_consents')
      .select('id')
      .eq('user_id', userId)
      .eq('policy_version', version)
      .limit(1)
      .maybeSingle();
    if (found) return;
    const { error } = await db.from('privacy_consents').insert({
      user_id: userId,
      policy_version: version,
      accepted_at: acceptedAt || new Date().toISOString(),
    });
    if (error) console.warn('Consentement non journalisé', error.message);
  } catch (failure) {
    console.warn('Consentement non journalisé', errorText(failure));
  }
}

// Concurrent calls for the same account and version share one lookup and insert.
const consentsUnderWay = new Map();

export function recordPrivacyConsent(session = state.session) {
  const user = session?.user;
  if (!user) return Promise.resolve();
  const metadata = user.user_metadata ?? {};
  const version = metadata.privacy_policy_version;
  if (!version) return Promise.resolve();
  const key = `${user.id}\n${version}`;
  if (!consentsUnderWay.has(key)) {
    const recording = storeConsent(user.id, version, metadata.privacy_accepted_at);
    consentsUnderWay.set(key, recording.finally(() => consentsUnderWay.delete(key)));
  }
  return consentsUnderWay.get(key);
}

let newestRun = null;

// Reads the session and profile into locals, then commits them and the header together, unless
// a newer run started meanwhile: then it settles when that newer run has committed, so that a
// caller always finds the state current after awaiting it.
export function refresh() {
  const run = (async () => {
    const session = await readSession();
    const profile = session ? await readProfile(session.user.id) : null;
    if (session) await recordPrivacyConsent(session);
    if (run !== newestRun) return newestRun;
    const reading = { session, profile, isAdmin: profile?.role === 'admin' };
    Object.assign(state, reading);
    showSignedInState(reading);
    return undefined;
  })();
  newestRun = run;
  return run;
}
