// Releases as the pages show and check them, free of the DOM and the backend: the program the
// desktop application would start, the version rules, the size and date of a release, and the
// state of a game's latest release.

export const VERSION_LIMIT = 32; // characters, `game_releases.version`
// The version of a first release when the submission names none, as for builds sent before
// releases existed.
export const FIRST_VERSION = '1.0';
export const NOTES_LIMIT = 4000; // characters, `game_releases.notes`
export const MANIFEST_LIMIT = 6291456; // bytes of the manifest's text, `game_releases.manifest`
const MEGABYTE = 1_000_000;
// The deepest folder level below the install folder where the desktop looks for a program.
const DEEPEST_LEVEL = 8;

const encoder = new TextEncoder();

// The components of the path an archive entry is unpacked to, as the desktop application makes
// it ('/' and '\' separate; empty and "." components dropped; ".." steps back), or null for an
// entry it skips (a NUL, an absolute path, a drive, a climb above the top).
export function unpackedComponents(name) {
  const text = String(name ?? '');
  if (text.includes('\0') || text.startsWith('/') || text.startsWith('\\')) return null;
  const parts = text.split(/[/\\]/);
  if (/^[A-Za-z]:/.test(parts[0])) return null;
  const components = [];
  for (const part of parts) {
    if (part === '..') {
      if (!components.length) return null;
      components.pop();
    } else if (part !== '' && part !== '.') {
      components.push(part);
    }
  }
  return components.length ? components : null;
}

// Whether a file name ends in ".exe" in any letter case ("x.exe", not ".exe").
export function isProgramName(fileName) {
  const dot = fileName.lastIndexOf('.');
  return dot > 0 && fileName.slice(dot + 1).toLowerCase() === 'exe';
}

// Byte order of UTF-8 texts, as the desktop sorts the names of a folder.
function compareBytes(a, b) {
  const x = encoder.encode(a);
  const y = encoder.encode(b);
  for (let i = 0; i < Math.min(x.length, y.length); i += 1) {
    if (x[i] !== y[i]) return x[i] - y[i];
  }
  return x.length - y.length;
}

function compareComponents(a, b) {
  if (a.length !== b.length) return a.length - b.length;
  for (let i = 0; i < a.length; i += 1) {
    const order = compareBytes(a[i], b[i]);
    if (order) return order;
  }
  return 0;
}

// The archive's programs (entry paths as stored) in the order the desktop application prefers
// them when a release names none: the shallowest first, then folders and names in byte order,
// as it walks the unpacked folder (down to 8 folders deep). The first is the one it starts.
export function programs(paths) {
  return paths
    .map((path) => ({ path, components: unpackedComponents(path) }))
    .filter(({ components }) => components && components.length <= DEEPEST_LEVEL + 1
      && isProgramName(components[components.length - 1]))
    .sort((a, b) => compareComponents(a.components, b.components))
    .map(({ path }) => path);
}

// The version of a game's first release: the one typed in the submission, else 1.0.
export function firstReleaseVersion(typed) {
  return String(typed ?? '').trim() || FIRST_VERSION;
}

// Why `version` cannot be the next release of a game that has shipped `earlier` (the versions
// of its releases), or null. The version is compared as typed, without its surrounding blanks.
export function versionProblem(version, earlier = []) {
  const text = String(version ?? '').trim();
  if (!text) return 'Indiquez le numéro de version.';
  if ([...text].length > VERSION_LIMIT) return `Le numéro de version tient en ${VERSION_LIMIT} caractères au plus.`;
  // eslint-disable-next-line no-control-regex
  if (/[\u0000-\u001f\u007f]/.test(text)) return 'Le numéro de version ne peut pas contenir de caractère de contrôle.';
  if (earlier.includes(text)) return `La version ${text} existe déjà pour ce jeu : choisissez un autre numéro.`;
  return null;
}

// A size for people: "412 Mo", "4,2 Mo", "850 Ko", "1,3 Go" (1 Mo = 1,000,000 bytes, as the
// install progress counts).
export function sizeText(bytes) {
  const value = Number(bytes);
  if (!Number.isFinite(value) || value < 0) return '';
  const decimal = (number) => number.toFixed(1).replace('.', ',').replace(/,0$/, '');
  if (value < MEGABYTE) return `${Math.max(1, Math.ceil(value / 1000))} Ko`;
  if (value < 10 * MEGABYTE) return `${decimal(value / MEGABYTE)} Mo`;
  if (value < 1000 * MEGABYTE) return `${Math.round(value / MEGABYTE)} Mo`;
  return `${decimal(value / (1000 * MEGABYTE))} Go`;
}

// "12 décembre 2026", "1er décembre 2026", in the local time zone; '' when invalid.
export function longDate(value) {
  const date = new Date(value ?? '');
  if (value === null || value === undefined || Number.isNaN(date.getTime())) return '';
  const text = date.toLocaleDateString('fr-FR', { day: 'numeric', month: 'long', year: 'numeric' });
  return date.getDate() === 1 ? text.replace(/^1 /, '1er ') : text;
}

// The pieces of the game page's release line: "Version 1.3", "mise à jour le 12 décembre 2026",
// "412 Mo", each after the version only when the game's current release gives it.
export function releasePieces(game) {
  const pieces = [`Version ${game?.version || '—'}`];
  const date = longDate(game?.released_at);
  if (date) pieces.push(`mise à jour le ${date}`);
  if (game?.build_size !== null && game?.build_size !== undefined && sizeText(game.build_size)) {
    pieces.push(sizeText(game.build_size));
  }
  return pieces;
}

// The game page's release line: "Version 1.3 · mise à jour le 12 décembre 2026 · 412 Mo".
export function releaseLine(game) {
  return releasePieces(game).join(' · ');
}

// One earlier version in the game page's list: "1.0 · 12 novembre 2026".
export function earlierVersionLine(release) {
  const date = longDate(release?.reviewed_at);
  return date ? `${release.version} · ${date}` : String(release?.version ?? '');
}

const RELEASE_STATES = {
  pending: 'en attente de validation',
  approved: 'publiée',
  rejected: 'refusée',
};

// The dashboard's release line of a game, from its releases newest first: the version players
// get, and the state of the latest release when it is not that one.
export function dashboardReleaseLine(game, releases = []) {
  if (!releases.length) return '';
  const latest = releases[0];
  const current = releases.find((release) => release.status === 'approved');
  const pieces = [];
  if (current && game?.status === 'approved') pieces.push(`Version en ligne : ${current.version}`);
  if (!current || latest.id !== current.id || game?.status !== 'approved') {
    let state = `Version ${latest.version} ${RELEASE_STATES[latest.status] ?? latest.status}`;
    if (latest.status === 'rejected' && latest.rejection_reason) state += ` : ${latest.rejection_reason}`;
    pieces.push(state);
  }
  return pieces.join(' · ');
}

// What the dashboard offers for a game: publishing a new release (a live game with nothing
// waiting) or withdrawing the waiting one of a live game.
export function releaseAction(game, releases = []) {
  if (game?.status !== 'approved') return null;
  return releases.some((release) => release.status === 'pending') ? 'withdraw' : 'publish';
}

// The administration list's line of a release waiting for review: "Version 1.1 · en ligne : 1.0 ·
// envoyée le 12/12/2026 · 412 Mo".
export function adminReleaseLine(release, game) {
  const sent = new Date(release?.created_at ?? '');
  const pieces = [`Version ${release?.version ?? ''}`];
  if (game?.version) pieces.push(`en ligne : ${game.version}`);
  if (!Number.isNaN(sent.getTime())) pieces.push(`envoyée le ${sent.toLocaleDateString('fr-FR')}`);
  if (release?.build_size !== null && release?.build_size !== undefined) pieces.push(sizeText(release.build_size));
  return pieces.join(' · ');
}

// The files of a stored manifest text; none when it is missing or unreadable.
export function manifestFiles(text) {
  try {
    const files = JSON.parse(text)?.files;
    return Array.isArray(files) ? files : [];
  } catch {
    return [];
  }
}

// How the files of a release differ from those of the release before it.
export function manifestChanges(before = [], after = []) {
  const earlier = new Map(before.map((file) => [file.path, file.sha256]));
  let added = 0;
  let changed = 0;
  for (const file of after) {
    if (!earlier.has(file.path)) added += 1;
    else if (earlier.get(file.path) !== file.sha256) changed += 1;
    earlier.delete(file.path);
  }
  return { added, changed, removed: earlier.size };
}

const counted = (count, one, many) => `${count} ${count > 1 ? many : one}`;

// "3 fichiers modifiés, 1 ajouté, 0 retiré".
export function changesText({ added, changed, removed }) {
  return [counted(changed, 'fichier modifié', 'fichiers modifiés'), counted(added, 'ajouté', 'ajoutés'),
    counted(removed, 'retiré', 'retirés')].join(', ');
}

// "12 fichiers", "1 fichier".
export function filesText(count) {
  return counted(count, 'fichier', 'fichiers');
}
