// The page's one backend client, created before anything else runs.
import { SUPABASE_KEY, SUPABASE_URL } from '../config.js';
import { watchedFetch } from './connection.js';

export const CLIENT_MISSING = 'Service en ligne indisponible : le client du service n’a pas pu être chargé.';

// Stands in for the client when its script did not load, so that the page still starts: every
// call, at any depth of chaining, answers { data: null, error } like a failed request.
function missingClient() {
  const answer = { data: null, error: { message: CLIENT_MISSING } };
  const chain = new Proxy(function missing() {}, {
    get: (_, key) => (key === 'then' ? (resolve) => resolve(answer) : chain),
    apply: () => chain,
  });
  return chain;
}

function createBackendClient() {
  if (typeof window.supabase?.createClient !== 'function') {
    console.error(CLIENT_MISSING);
    return missingClient();
  }
  return window.supabase.createClient(SUPABASE_URL, SUPABASE_KEY, {
    auth: { persistSession: true, autoRefreshToken: true, detectSessionInUrl: true, storage: window.localStorage },
    global: { fetch: watchedFetch },
  });
}

export const db = createBackendClient();
