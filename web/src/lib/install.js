// The page's side of an installation, free of the DOM: the arguments of install_game and the
// texts of its progress.

const MEGABYTE = 1_000_000;

// The install_game arguments for `game`: every one a text, as the native side requires. A game
// without a slug is installed under its id; a missing title or cover is the empty text; the
// build's SHA-256 goes along when the game has one, and so do its release's program and its
// manifest (`manifest`, the text read from the release) with the manifest's digest.
export function installArguments(game, signedUrl, coverUrl, manifest = null) {
  const text = (value) => (value === undefined || value === null ? '' : String(value));
  const args = {
    signedUrl: text(signedUrl),
    slug: installSlug(game),
    title: text(game.title),
    version: text(game.version) || '1.0',
    gameId: text(game.id),
    coverUrl: text(coverUrl),
  };
  if (typeof game.build_sha256 === 'string' && game.build_sha256 !== '') args.sha256 = game.build_sha256;
  if (typeof game.launch_path === 'string' && game.launch_path !== '') args.launchPath = game.launch_path;
  if (typeof manifest === 'string' && typeof game.manifest_sha256 === 'string' && game.manifest_sha256 !== '') {
    args.manifest = manifest;
    args.manifestSha256 = game.manifest_sha256;
  }
  return args;
}

// The slug under which a game is installed, and which its progress events carry.
export function installSlug(game) {
  return game.slug ? String(game.slug) : String(game.id ?? '');
}

// A size in megabytes with one decimal, French style: 12,4 Mo.
export function megabytes(bytes) {
  return `${(Number(bytes) / MEGABYTE).toFixed(1).replace('.', ',')} Mo`;
}

// What an install button says of an installation under way: "Préparation…" until the native side
// reports, then the phase with its percentage (or, without a known total, the bytes held); an
// update downloads as "Mise à jour…".
export function progressText(progress, update = false) {
  if (!progress || (progress.phase !== 'download' && progress.phase !== 'unpack')) return 'Préparation…';
  const fetching = update ? 'Mise à jour…' : 'Installation…';
  const label = progress.phase === 'download' ? fetching : 'Décompression…';
  if (typeof progress.percent === 'number') return `${label} ${progress.percent} %`;
  if (progress.phase === 'download') return `${label} ${megabytes(progress.done)}`;
  return label;
}
