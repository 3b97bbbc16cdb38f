// What a game submission sends, free of the DOM and the backend: the checks of the chosen files,
// the game row, the object names of its files and the labels of the submit button.
import { webAddress } from './links.js';
import { slug } from './slug.js';

export const IMAGE_TYPES = ['image/png', 'image/jpeg', 'image/webp'];
export const VIDEO_TYPES = ['video/mp4', 'video/webm', 'video/quicktime'];
export const IMAGE_LIMIT = 10485760; // bytes, `game-media`
export const VIDEO_LIMIT = 262144000; // bytes, `game-videos`
export const BUILD_LIMIT = 2147483648; // bytes, `game-builds`
export const MAX_SCREENSHOTS = 8;
export const MAX_VIDEOS = 3;

// The desktop application names a game's install folder after its slug, cut to 64 characters:
// the title part is cut so that the hyphen and the six digits always fit.
const SLUG_LIMIT = 64;
const SLUG_DIGITS = 6;

export const SUBMIT_IDLE = 'Envoyer pour validation →';
export const SUBMIT_BUSY = 'Envoi en cours…';
// While the build's archive is read and hashed, before anything is sent.
export const CHECKING_BUILD = 'Vérification du build…';

// The first failed check's message, in the order the creator is told, or null when all pass.
// Limits are inclusive.
export function checkFiles({ icon, cover, banner, screenshots = [], videos = [], build }) {
  if (!cover) return 'Ajoutez une couverture.';
  const images = [icon, cover, banner, ...screenshots].filter(Boolean);
  if (images.some((image) => !IMAGE_TYPES.includes(image.type) || image.size > IMAGE_LIMIT)) {
    return 'Images PNG/JPG/WebP de 10 Mo maximum.';
  }
  if (screenshots.length > MAX_SCREENSHOTS) return '8 captures maximum.';
  if (videos.length > MAX_VIDEOS || videos.some((video) => !VIDEO_TYPES.includes(video.type) || video.size > VIDEO_LIMIT)) {
    return '3 vidéos maximum, MP4/WebM/MOV, 250 Mo chacune.';
  }
  if (build && build.size > BUILD_LIMIT) return 'Build supérieur à 2 Go.';
  return null;
}

// The form's text fields, kept as a draft on the device while the creator types.
export const DRAFT_FIELDS = [
  'gTitle', 'gStudio', 'gTagline', 'gGenre', 'gVersion', 'gPlatforms', 'gLanguages', 'gAge', 'gDescription', 'gWebsite', 'gDiscord',
  'gDownload', 'gRequirements', 'gControls', 'gWarnings', 'gNotes',
];

const IMAGE_PROBLEM = 'Images PNG/JPG/WebP de 10 Mo maximum.';
const VIDEO_PROBLEM = '3 vidéos maximum, MP4/WebM/MOV, 250 Mo chacune.';
export const NOT_A_ZIP = 'Le build doit être une archive ZIP (.zip).';
const ZIP_TYPES = ['application/zip', 'application/x-zip-compressed'];

// Why files chosen in the chooser `id` are refused as soon as they are chosen (a type or a size
// the game cannot take), or null.
export function chosenFileProblem(id, files) {
  const list = [...(files ?? [])];
  if (['gIcon', 'gCover', 'gBanner', 'gShots'].includes(id)) {
    return list.some((file) => !IMAGE_TYPES.includes(file.type) || file.size > IMAGE_LIMIT) ? IMAGE_PROBLEM : null;
  }
  if (id === 'gVideos') return list.some((file) => !VIDEO_TYPES.includes(file.type) || file.size > VIDEO_LIMIT) ? VIDEO_PROBLEM : null;
  if (id === 'gBuild') {
    // A ZIP by its name or by the type the system gives it; what it holds is read next.
    if (list.some((file) => !/\.zip$/i.test(file.name) && !ZIP_TYPES.includes(file.type))) return NOT_A_ZIP;
    return list.some((file) => file.size > BUILD_LIMIT) ? 'Build supérieur à 2 Go.' : null;
  }
  return null;
}

// Every problem of the form, each with the field it belongs to: { field, message }, the texts in
// the form's order, then the files in the order they were always told. `values` are the fields'
// values by id, `files` as checkFiles takes them; `storedCover` when the game already has one.
export function formProblems(values, files, { storedCover = false } = {}) {
  const problems = [];
  const add = (field, message) => {
    if (!problems.some((problem) => problem.field === field)) problems.push({ field, message });
  };
  const text = (id) => String(values[id] ?? '').trim();
  if (!text('gTitle')) add('gTitle', 'Indiquez le titre du jeu.');
  if (!text('gStudio')) add('gStudio', 'Indiquez le nom du studio ou du développeur.');
  if (!text('gGenre')) add('gGenre', 'Choisissez un genre.');
  if (!text('gDescription')) add('gDescription', 'Décrivez le jeu.');
  for (const id of ['gWebsite', 'gDiscord', 'gDownload']) {
    if (text(id) && !webAddress(text(id))) add(id, 'Indiquez une adresse web complète, commençant par https://.');
  }
  const { icon, cover, banner, screenshots = [], videos = [], build } = files;
  if (!cover && !storedCover) add('gCover', 'Ajoutez une couverture.');
  for (const [id, chosen] of [['gIcon', [icon]], ['gCover', [cover]], ['gBanner', [banner]], ['gShots', screenshots]]) {
    if (chosenFileProblem(id, chosen.filter(Boolean))) add(id, IMAGE_PROBLEM);
  }
  if (screenshots.length > MAX_SCREENSHOTS) add('gShots', '8 captures maximum.');
  if (videos.length > MAX_VIDEOS || chosenFileProblem('gVideos', videos)) add('gVideos', VIDEO_PROBLEM);
  if (build && build.size > BUILD_LIMIT) add('gBuild', 'Build supérieur à 2 Go.');
  return problems;
}

// The game's slug: the title's slug, a hyphen and the last six digits of `nowMs`, 64 characters
// at most, the digits never cut.
export function gameSlug(title, nowMs) {
  const digits = String(Math.trunc(nowMs)).slice(-SLUG_DIGITS).padStart(SLUG_DIGITS, '0');
  return `${slug(title).slice(0, SLUG_LIMIT - SLUG_DIGITS - 1)}-${digits}`;
}

// "Windows, ,Linux" → ["Windows", "Linux"].
export function splitList(text) {
  return String(text ?? '').split(',').map((piece) => piece.trim()).filter((piece) => piece !== '');
}

// The `games` columns the form sets, from the form's values (texts not yet trimmed).
export function gameFields(form) {
  const text = (name) => String(form[name] ?? '').trim();
  const address = (name) => text(name) || null;
  return {
    developer_name: text('studio'),
    title: text('title'),
    short_description: text('tagline'),
    tagline: text('tagline'),
    description: text('description'),
    genre: String(form.genre ?? ''),
    platforms: splitList(form.platforms),
    languages: splitList(form.languages),
    version: text('version'),
    age_rating: String(form.age ?? ''),
    website_url: address('website'),
    discord_url: address('discord'),
    download_url: address('download'),
    requirements: text('requirements'),
    controls: text('controls'),
    content_warnings: text('warnings'),
    developer_notes: text('notes'),
  };
}

// The part after the last dot (the whole name without a dot), lower-cased, with only ASCII
// letters and digits kept; `fallback` when nothing is left. Builds get the same rule as images
// and videos: a raw "#" or "?" would cut the signed address of the object.
export function fileExtension(name, fallback) {
  const text = String(name ?? '');
  const extension = text.slice(text.lastIndexOf('.') + 1).toLowerCase().replace(/[^a-z0-9]/g, '');
  return extension || fallback;
}

// The file name of a submitted file in its bucket. `kind` is icon, cover, banner, screenshot,
// video or build; `index` counts screenshots and videos from 0.
export function fileName(kind, index, file, nowMs) {
  switch (kind) {
    case 'video':
      return `trailer-${index}-${nowMs}.${fileExtension(file.name, 'mp4')}`;
    case 'build':
      return `build-${nowMs}.${fileExtension(file.name, 'zip')}`;
    default:
      return `${kind}-${kind === 'screenshot' ? index : 0}-${nowMs}.${fileExtension(file.name, 'img')}`;
  }
}

// The object name: the account's folder, the game's folder, the file name.
export function objectName(accountId, gameId, kind, index, file, nowMs) {
  return `${accountId}/${gameId}/${fileName(kind, index, file, nowMs)}`;
}

// A video's title: its file name without the last extension.
export function videoTitle(name) {
  const text = String(name ?? '');
  const dot = text.lastIndexOf('.');
  return dot < 0 ? text : text.slice(0, dot);
}

// The button's label while a resumable upload runs; an empty file is wholly sent.
export function progressLabel(sent, total) {
  const percent = total > 0 ? Math.floor((sent / total) * 100) : 100;
  return `Envoi du build… ${Math.min(100, Math.max(0, percent))}%`;
}

export function videoLabel(index, count) {
  return `Envoi vidéo ${index + 1}/${count}…`;
}

// The notification of a failed submission.
export function failureMessage(error, gameCreated) {
  const reason = (error && typeof error.message === 'string' && error.message) || (typeof error === 'string' && error) || 'envoi impossible';
  const kept = gameCreated ? ' · Le dossier reste dans vos projets ; corrigez le problème puis soumettez à nouveau.' : '';
  return `Publication non terminée : ${reason}${kept}`;
}

// The message of a refused single-request upload.
export function uploadErrorMessage(fileName, error) {
  const reason = error?.message || error?.error || 'Erreur inconnue';
  const code = error?.statusCode !== undefined && error?.statusCode !== null && error?.statusCode !== '' ? ` (HTTP ${error.statusCode})` : '';
  return `Échec de l’envoi de « ${fileName} » vers Supabase : ${reason}${code}`;
}

// Whether a stored file is the one chosen now: same name, size, type and modification time.
export function sameFile(a, b) {
  return Boolean(a && b) && a.name === b.name && a.size === b.size && a.type === b.type && a.lastModified === b.lastModified;
}

// The form's text fields, by id, filled with what a game row holds (its private notes apart).
export function formFromGame(game, notes = '') {
  const text = (value) => (value === undefined || value === null ? '' : String(value));
  const list = (value) => (Array.isArray(value) ? value.join(', ') : text(value));
  return {
    gTitle: text(game?.title), gStudio: text(game?.developer_name), gTagline: text(game?.tagline || game?.short_description),
    gGenre: text(game?.genre), gVersion: text(game?.version), gPlatforms: list(game?.platforms), gLanguages: list(game?.languages),
    gAge: text(game?.age_rating) || 'Tout public', gDescription: text(game?.description), gWebsite: text(game?.website_url),
    gDiscord: text(game?.discord_url), gDownload: text(game?.download_url), gRequirements: text(game?.requirements),
    gControls: text(game?.controls), gWarnings: text(game?.content_warnings), gNotes: text(notes),
  };
}

// The drafts kept on the device, read from their stored text: target ('new', or the id of the
// game being changed) → { account, fields }, with only the form's own fields as texts. Anything
// unreadable counts as no draft.
export function parseDrafts(text) {
  let stored;
  try {
    stored = JSON.parse(text ?? '{}');
  } catch {
    return {};
  }
  const drafts = {};
  if (!stored || typeof stored !== 'object' || Array.isArray(stored)) return drafts;
  for (const [target, draft] of Object.entries(stored)) {
    if (!draft || typeof draft !== 'object' || !draft.fields || typeof draft.fields !== 'object') continue;
    const fields = {};
    for (const id of DRAFT_FIELDS) {
      if (typeof draft.fields[id] === 'string') fields[id] = draft.fields[id];
    }
    drafts[target] = { account: typeof draft.account === 'string' ? draft.account : null, fields };
  }
  return drafts;
}
