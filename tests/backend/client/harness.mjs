// A throw-away PostgreSQL cluster with the schema and the real kivora-backend on a free
// loopback port, for suites that drive the service through the client libraries.

import { execFileSync, spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createInterface } from 'node:readline';

import { createClient } from '@supabase/supabase-js';

export const SECRET = 'node-suite-secret-0123456789-abcdefghijklmnop';
export const KEY = 'node-suite-publishable-key';

const root = process.env.KIVORA_SOURCE_DIR ?? process.cwd();
const binary = process.env.KIVORA_BACKEND_BINARY ?? `${root}/build/kivora-backend`;

// With KIVORA_TEST_OBJECT_STORE (the folder of a running scripts/object-store cluster) every
// service keeps its objects in one bucket of this run's own.
const objectStore = (() => {
  const folder = process.env.KIVORA_TEST_OBJECT_STORE;
  if (!folder) return [];
  const settings = Object.fromEntries(readFileSync(`${folder}/s3.env`, 'utf8').trim().split('\n')
    .map((line) => [line.slice(0, line.indexOf('=')), line.slice(line.indexOf('=') + 1)]));
  return ['--object-store', `${settings.S3_ENDPOINT}/kivora-node-${randomBytes(6).toString('hex')}`,
    '--object-store-key', settings.S3_ACCESS_KEY, '--object-store-secret', settings.S3_SECRET_KEY];
})();

// Starts kivora-backend and resolves once it prints its address.
export function startBackend(conninfo, dataDir, extra = []) {
  const child = spawn(binary, ['--port', '0', '--data', dataDir, '--db', conninfo,
    '--jwt-secret', SECRET, '--publishable-key', KEY, ...objectStore, ...extra],
  { stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    child.once('exit', (code) => reject(new Error(`kivora-backend exited with ${code}`)));
    createInterface({ input: child.stdout }).once('line', (line) => {
      const match = /listening on (http:\/\/127\.0\.0\.1:\d+)/.exec(line);
      if (!match) return reject(new Error(`unexpected output: ${line}`));
      resolve({
        url: match[1],
        stop: () => new Promise((done) => { child.once('exit', done); child.kill('SIGTERM'); }),
      });
    });
  });
}

export async function startStack() {
  const clusterDir = mkdtempSync('/tmp/kivora-be-node-pg.');
  const dataDir = mkdtempSync('/tmp/kivora-be-node-data.');
  const conninfo = execFileSync(`${root}/scripts/pg-cluster`, ['start', clusterDir],
    { env: { ...process.env, PG_FSYNC: 'off' } }).toString().trim();
  execFileSync(`${root}/supabase/apply.sh`, [conninfo]);
  // The service's login can only become anon or authenticated; later keywords win.
  // Every account of the suites signs up from this one address.
  const backend = await startBackend(`${conninfo} user=authenticator`, dataDir, ['--sign-up-per-address', '1000000']);
  return {
    url: backend.url,
    conninfo,
    dataDir,
    // Runs SQL as the database owner; values travel as psql variables, quoted by psql.
    sql(text, variables = {}) {
      const args = ['-X', '-q', '-t', '-A', '-v', 'ON_ERROR_STOP=1'];
      for (const [name, value] of Object.entries(variables)) args.push('-v', `${name}=${value}`);
      return execFileSync('psql', [...args, conninfo], { input: text }).toString().trim();
    },
    async stop() {
      await backend.stop();
      execFileSync(`${root}/scripts/pg-cluster`, ['stop', clusterDir]);
      rmSync(clusterDir, { recursive: true, force: true });
      rmSync(dataDir, { recursive: true, force: true });
    },
  };
}

// Node 20 has no WebSocket; the page never subscribes, so realtime only needs a constructor.
class NoRealtime {
  constructor() { throw new Error('realtime is not used'); }
}

// A client configured as the page configures its own, with a private in-memory store; `fetch`
// stands in for the global one (to watch the requests).
export function pageClient(url, key = KEY, { fetch } = {}) {
  const store = new Map();
  const storage = {
    getItem: (k) => store.get(k) ?? null,
    setItem: (k, v) => { store.set(k, v); },
    removeItem: (k) => { store.delete(k); },
  };
  const client = createClient(url, key, {
    auth: { persistSession: true, autoRefreshToken: false, detectSessionInUrl: false, storage },
    realtime: { transport: NoRealtime },
    ...(fetch ? { global: { fetch } } : {}),
  });
  return { client, store };
}

let accounts = 0;
export function uniqueEmail(label) {
  accounts += 1;
  return `${label}-${accounts}-${process.pid}@tests.kivora.local`;
}
