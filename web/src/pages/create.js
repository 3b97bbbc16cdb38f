// The submission page: the game form, its previews, and the sending of a game with its pictures,
// videos and build for moderation. Opened on one of the creator's unpublished games
// (`open('create', { id })`), it shows what was sent and sending it updates that game and puts it
// back in the review; files chosen anew replace the ones of their kind, the others stay.
//
// The text fields are kept on the device as a draft while the creator types (one per new game
// and per game being changed), given back after a reload, and forgotten once the game is sent.
// The form checks itself: each problem is written beside its field, the first one is also
// notified and gets the focus (its section unfolded); a file of a type the game cannot take is
// refused as soon as it is chosen.
//
// Each file's path is written into the game's rows as soon as the file is stored, so a failed
// sending never leaves stored files that no row names; the build's row is the game's first
// release, with its digest, size, manifest and program. While the page stays open, sending the
// form again after a failure continues the same game: its fields are updated and only the files
// not yet stored are sent; rows of files the form no longer holds are removed.
import {
  CHECKING_BUILD, DRAFT_FIELDS, SUBMIT_BUSY, SUBMIT_IDLE, chosenFileProblem, failureMessage, formFromGame, formProblems, gameFields,
  gameSlug, objectName, parseDrafts, sameFile, videoLabel, videoTitle,
} from '../lib/submission.js';
import { privateNotes } from '../lib/games.js';
import { firstReleaseVersion, versionProblem } from '../lib/releases.js';
import { NO_PROGRAM, attachBuildChooser } from '../parts/build-chooser.js';
import { db } from '../session/client.js';
import { refresh } from '../session/session.js';
import { $, el } from '../shell/dom.js';
import { open } from '../shell/navigation.js';
import { toast } from '../shell/toast.js';
import { state } from '../state.js';
import { loadUploadLibrary } from '../uploads/library.js';
import { put, putLargeBuild } from '../uploads/put.js';

const PREVIEW_LIMIT = 8;
const VIDEO_PREVIEW_LIMIT = 3;
const PREVIEWS = ['iconPreview', 'coverPreview', 'bannerPreview', 'shotsPreview', 'videoPreview'];
const PATH_COLUMNS = { icon: 'icon_path', cover: 'cover_path', banner: 'banner_path' };
const CHOOSER_PREVIEWS = { gIcon: 'iconPreview', gCover: 'coverPreview', gBanner: 'bannerPreview', gShots: 'shotsPreview', gVideos: 'videoPreview' };
const DRAFTS_KEY = 'kivora_submission_drafts_v1';
// The statuses of a game its creator may still change and send again.
const UNPUBLISHED = ['draft', 'pending', 'rejected'];

// The game of a sending that did not finish, kept while the page is open:
// { accountId, gameId, title, slug, stored: Map(slot → { file, path, table, rowId, column }) }:
// each stored file with the row that names it (`table`, `rowId`) or the game's column (`column`).
let unfinished = null;
let buildChooser = null;
// The game the form is changing, as `unfinished` (with `editing`: { status, hasCover, versions,
// replaced: the kinds of files already replaced }), or null for a new game.
let editing = null;
// Whose draft the form shows: 'new' or the id of the game being changed; null before the first visit.
let formTarget = null;

function readDrafts() {
  try {
    return parseDrafts(window.localStorage.getItem(DRAFTS_KEY));
  } catch {
    return {};
  }
}

function writeDrafts(drafts) {
  try {
    if (Object.keys(drafts).length) window.localStorage.setItem(DRAFTS_KEY, JSON.stringify(drafts));
    else window.localStorage.removeItem(DRAFTS_KEY);
  } catch (failure) {
    // A device that refuses to keep it: the form works on without a draft.
    console.warn('Brouillon non conservé', failure);
  }
}

const accountId = () => state.session?.user?.id ?? null;

function saveDraft() {
  if (!formTarget) return;
  const drafts = readDrafts();
  drafts[formTarget] = { account: accountId(), fields: Object.fromEntries(DRAFT_FIELDS.map((id) => [id, $(id).value])) };
  writeDrafts(drafts);
}

function forgetDraft(target) {
  const drafts = readDrafts();
  if (!(target in drafts)) return;
  delete drafts[target];
  writeDrafts(drafts);
}

// The draft of `target` kept for the signed-in account (or typed before signing in), or null.
function draftOf(target) {
  const draft = readDrafts()[target];
  if (!draft || (draft.account && draft.account !== accountId())) return null;
  return draft.fields;
}

function fillFields(fields) {
  for (const [id, value] of Object.entries(fields)) $(id).value = value;
}

// Field messages --------------------------------------------------------------------------------

function clearProblem(id) {
  const field = $(id);
  field.removeAttribute('aria-invalid');
  field.removeAttribute('aria-describedby');
  $(`${id}Problem`)?.remove();
}

function showProblem(id, message) {
  clearProblem(id);
  const field = $(id);
  field.setAttribute('aria-invalid', 'true');
  field.setAttribute('aria-describedby', `${id}Problem`);
  field.closest('.formgrid > div').append(el('p', { className: 'field-error', text: message, attributes: { id: `${id}Problem` } }));
}

// Writes each problem beside its field; the first is notified and its field focused.
function showProblems(problems) {
  for (const id of [...DRAFT_FIELDS, ...Object.keys(CHOOSER_PREVIEWS), 'gBuild']) clearProblem(id);
  for (const { field, message } of problems) {
    showProblem(field, message);
    // A folded section opens to show its problems.
    const section = $(field).closest('details');
    if (section) section.open = true;
  }
  const [first] = problems;
  if (!first) return;
  $(first.field).focus();
  toast(first.message);
}

// A chosen file of a type or size the game cannot take is refused at once: the chooser is
// emptied, so no preview is drawn, and the reason is written beside it. Runs before the
// chooser's other handlers.
function refuseWrongFiles(id) {
  $(id).addEventListener('change', (event) => {
    const problem = chosenFileProblem(id, $(id).files);
    if (!problem) {
      clearProblem(id);
      return;
    }
    event.stopImmediatePropagation();
    $(id).value = '';
    if (CHOOSER_PREVIEWS[id]) showThumbnails(CHOOSER_PREVIEWS[id], [], () => null);
    if (id === 'gBuild') buildChooser.reset();
    showProblem(id, problem);
    toast(problem);
  });
}

// Object addresses of the shown previews, released when they are replaced.
const previewAddresses = new Map();

function showThumbnails(target, files, make) {
  for (const address of previewAddresses.get(target) ?? []) URL.revokeObjectURL(address);
  const addresses = files.map((file) => URL.createObjectURL(file));
  previewAddresses.set(target, addresses);
  $(target).replaceChildren(...addresses.map(make));
}

function preview(id, target, multi = false) {
  $(id).addEventListener('change', () => {
    const files = [...$(id).files].slice(0, multi ? PREVIEW_LIMIT : 1);
    showThumbnails(target, files, (address) => el('img', { attributes: { src: address, alt: '' } }));
  });
}

function attachVideoPreview() {
  $('gVideos').addEventListener('change', () => {
    const files = [...$('gVideos').files].slice(0, VIDEO_PREVIEW_LIMIT);
    showThumbnails('videoPreview', files, (address) => {
      const video = el('video', { className: 'video-thumb', attributes: { src: address, controls: true } });
      video.muted = true;
      return video;
    });
  });
}

function chosenFiles() {
  const first = (id) => $(id).files[0] ?? null;
  return {
    icon: first('gIcon'),
    cover: first('gCover'),
    banner: first('gBanner'),
    screenshots: [...$('gShots').files],
    videos: [...$('gVideos').files],
    build: first('gBuild'),
  };
}

function formValues() {
  const value = (id) => $(id).value;
  return {
    title: value('gTitle'), studio: value('gStudio'), tagline: value('gTagline'), genre: value('gGenre'),
    version: value('gVersion'), platforms: value('gPlatforms'), languages: value('gLanguages'), age: value('gAge'),
    description: value('gDescription'), website: value('gWebsite'), discord: value('gDiscord'), download: value('gDownload'),
    requirements: value('gRequirements'), controls: value('gControls'), warnings: value('gWarnings'), notes: value('gNotes'),
  };
}

// Every file of the form in the order it is sent, each in its slot.
function fileSlots(files) {
  const slots = [];
  for (const kind of ['icon', 'cover', 'banner']) {
    if (files[kind]) slots.push({ slot: kind, kind, index: 0, file: files[kind] });
  }
  files.screenshots.forEach((file, index) => slots.push({ slot: `screenshot-${index}`, kind: 'screenshot', index, file }));
  files.videos.forEach((file, index) => slots.push({ slot: `video-${index}`, kind: 'video', index, file }));
  if (files.build) slots.push({ slot: 'build', kind: 'build', index: 0, file: files.build });
  return slots;
}

const failed = (error) => Object.assign(new Error(error?.message || 'envoi impossible'), { cause: error });

async function insertGame(accountId, fields) {
  const slug = gameSlug(fields.title, Date.now());
  const { data, error } = await db.from('games')
    .insert({ developer_id: accountId, ...fields, slug, status: 'pending' })
    .select()
    .single();
  if (error) throw failed(error);
  return { accountId, gameId: data.id, title: fields.title, slug, stored: new Map() };
}

// Updates the unfinished game while it is still pending, or the game being changed while it is
// not published (and sends it for review again); null when it can no longer be continued.
async function continueGame(game, fields) {
  const slug = fields.title === game.title ? game.slug : gameSlug(fields.title, Date.now());
  const { data, error } = await db.from('games')
    .update(game.editing ? { ...fields, slug, status: 'pending' } : { ...fields, slug })
    .eq('id', game.gameId)
    .in('status', game.editing ? UNPUBLISHED : ['pending'])
    .select('id');
  if (error) throw failed(error);
  if (!data?.length) return null;
  // An emptied notes field empties the kept notes (only a text moves through the games row).
  if (fields.developer_notes === '') {
    const { error: notesError } = await db.from('game_private_notes').update({ developer_notes: '' }).eq('game_id', game.gameId);
    if (notesError) throw failed(notesError);
  }
  return { ...game, title: fields.title, slug };
}

async function updateGame(gameId, columns) {
  const { error } = await db.from('games').update(columns).eq('id', gameId);
  if (error) throw failed(error);
}

async function insertRow(table, row) {
  const { data, error } = await db.from(table).insert(row).select('id').single();
  if (error) throw failed(error);
  return data.id;
}

async function deleteRow(table, id) {
  const { error } = await db.from(table).delete().eq('id', id);
  if (error) throw failed(error);
}

// Rows of files stored by an earlier sending that the form no longer holds in their slot.
async function dropReplacedFiles(game, slots) {
  const current = new Map(slots.map((entry) => [entry.slot, entry.file]));
  for (const [slot, stored] of [...game.stored]) {
    if (sameFile(stored.file, current.get(slot))) continue;
    if (stored.table) await deleteRow(stored.table, stored.rowId);
    if (stored.column) await updateGame(game.gameId, { [stored.column]: null });
    game.stored.delete(slot);
  }
  // A path whose writing failed last time, after its file and row were stored, is written now.
  const columns = {};
  for (const stored of game.stored.values()) {
    if (stored.column) columns[stored.column] = stored.path;
  }
  if (Object.keys(columns).length) await updateGame(game.gameId, columns);
}

// Files chosen anew for a game being changed take the place of the ones of their kind sent
// before: their rows go (the build's waiting release too), once per kind.
async function replaceEarlierFiles(game, slots) {
  if (!game.editing) return;
  const { replaced } = game.editing;
  for (const kind of new Set(slots.map((entry) => entry.kind))) {
    if (replaced.has(kind)) continue;
    let answer;
    if (kind === 'video') answer = await db.from('game_videos').delete().eq('game_id', game.gameId);
    else if (kind === 'build') answer = await db.from('game_releases').delete().eq('game_id', game.gameId).eq('status', 'pending');
    else answer = await db.from('game_images').delete().eq('game_id', game.gameId).eq('image_type', kind);
    if (answer.error) throw failed(answer.error);
    replaced.add(kind);
  }
}

async function storeImage(game, entry, title) {
  const path = objectName(game.accountId, game.gameId, entry.kind, entry.index, entry.file, Date.now());
  await put(entry.file, path, 'game-media');
  const rowId = await insertRow('game_images', {
    game_id: game.gameId, image_type: entry.kind, storage_path: path, alt_text: title,
    sort_order: entry.kind === 'screenshot' ? entry.index : 0, mime_type: entry.file.type, file_size: entry.file.size,
  });
  const column = PATH_COLUMNS[entry.kind] ?? null;
  game.stored.set(entry.slot, { file: entry.file, path, table: 'game_images', rowId, column });
  if (column) await updateGame(game.gameId, { [column]: path });
}

async function storeVideo(game, entry, count) {
  $('submitGame').textContent = videoLabel(entry.index, count);
  const path = objectName(game.accountId, game.gameId, 'video', entry.index, entry.file, Date.now());
  await putLargeBuild(entry.file, path, 'game-videos');
  const rowId = await insertRow('game_videos', {
    game_id: game.gameId, storage_path: path, title: videoTitle(entry.file.name), sort_order: entry.index,
    mime_type: entry.file.type, file_size: entry.file.size,
  });
  game.stored.set(entry.slot, { file: entry.file, path, table: 'game_videos', rowId, column: null });
}

// The build travels, then its release names it with its digest, size, manifest and program.
async function storeBuild(game, entry, release) {
  const path = objectName(game.accountId, game.gameId, 'build', 0, entry.file, Date.now());
  await putLargeBuild(entry.file, path, 'game-builds');
  const { facts } = release;
  const rowId = await insertRow('game_releases', {
    game_id: game.gameId, version: release.version, notes: '', build_path: path, build_sha256: facts.sha256,
    build_size: facts.size, manifest: facts.manifest, manifest_sha256: facts.manifestSha256, launch_path: release.launchPath,
  });
  game.stored.set(entry.slot, { file: entry.file, path, table: 'game_releases', rowId, column: null });
}

// The first release of the chosen build, checked before anything is sent: { version, facts,
// launchPath }, or the message of what is wrong. The archive is read whole first (the chooser's
// worker started when it was chosen): a damaged one is refused before a byte travels, and the
// upload does not share the disk with the hashing.
async function firstRelease(file, typedVersion, earlier = []) {
  const version = firstReleaseVersion(typedVersion);
  const problem = versionProblem(version, earlier);
  if (problem) return problem;
  const build = buildChooser.build();
  if (!build || build.file !== file) return 'Choisissez à nouveau le build.';
  let facts;
  try {
    await build.files;
    if (!build.launchPath()) return NO_PROGRAM;
    $('submitGame').textContent = CHECKING_BUILD;
    facts = await build.facts;
  } catch (failure) {
    return failure.message;
  } finally {
    $('submitGame').textContent = SUBMIT_BUSY;
  }
  return { version, facts, launchPath: build.launchPath() };
}

function resetForm() {
  $('gameForm').reset();
  for (const target of PREVIEWS) showThumbnails(target, [], () => null);
  buildChooser.reset();
  for (const id of [...DRAFT_FIELDS, ...Object.keys(CHOOSER_PREVIEWS), 'gBuild']) clearProblem(id);
}

async function submit(event) {
  event.preventDefault();
  const button = $('submitGame');
  if (button.disabled) return;
  const session = state.session;
  if (!session) {
    open('auth', { retour: '/publier' });
    return;
  }
  const files = chosenFiles();
  const values = Object.fromEntries(DRAFT_FIELDS.map((id) => [id, $(id).value]));
  const problems = formProblems(values, files, { storedCover: Boolean(editing?.editing.hasCover) });
  showProblems(problems);
  if (problems.length) return;
  button.disabled = true;
  button.textContent = SUBMIT_BUSY;
  const target = formTarget;
  let game = null;
  try {
    const versions = editing ? editing.editing.versions : [];
    const release = files.build ? await firstRelease(files.build, $('gVersion').value, versions) : null;
    if (typeof release === 'string') {
      toast(release);
      return;
    }
    const fields = gameFields(formValues());
    const accountId = session.user.id;
    const base = editing ?? unfinished;
    if (base && base.accountId === accountId) game = await continueGame(base, fields);
    if (!game && editing) throw new Error('ce jeu ne peut plus être modifié (il a été publié ou supprimé entre-temps)');
    if (!game) game = await insertGame(accountId, fields);
    if (editing) editing = game;
    else unfinished = game;
    const slots = fileSlots(files);
    await dropReplacedFiles(game, slots);
    const missing = slots.filter((entry) => !game.stored.has(entry.slot));
    await replaceEarlierFiles(game, missing);
    for (const entry of missing.filter((e) => PATH_COLUMNS[e.kind] || e.kind === 'screenshot')) {
      await storeImage(game, entry, fields.title);
    }
    for (const entry of missing.filter((e) => e.kind === 'video')) await storeVideo(game, entry, files.videos.length);
    for (const entry of missing.filter((e) => e.kind === 'build')) await storeBuild(game, entry, release);
    if (editing) editing = null;
    else unfinished = null;
    forgetDraft(target);
    resetForm();
    formTarget = null;
    toast('Jeu envoyé à Tessaly pour validation !');
    open('dashboard');
  } catch (failure) {
    console.error(failure);
    toast(failureMessage(failure, Boolean(game)));
  } finally {
    button.disabled = false;
    button.textContent = SUBMIT_IDLE;
  }
}

// The game `id` of the creator, to be changed: its row, private notes and releases; null when it
// is not the creator's or is published.
async function readEditedGame(id) {
  const { data: game, error } = await db.from('games').select('*,game_private_notes(developer_notes)')
    .eq('id', id).eq('developer_id', accountId()).maybeSingle();
  if (error) {
    toast(error.message);
    return null;
  }
  if (!game || !UNPUBLISHED.includes(game.status)) {
    toast('Ce jeu ne peut plus être modifié ici : seuls les jeux non publiés se modifient.');
    return null;
  }
  const { data: releases } = await db.from('game_releases').select('version,status').eq('game_id', id);
  return { game, releases: releases ?? [] };
}

// Shows the form for a new game (no `id`) or for the creator's game `id`: the same form as it was
// left, or, for another one, its draft or what was sent, the studio prefilled from the profile.
async function openForm({ id } = {}) {
  // The draft belongs to an account: the session is known before one is given back.
  if (!state.session) await refresh();
  const target = id ? String(id) : 'new';
  if (target === formTarget) return true;
  let edited = null;
  if (id) {
    edited = await readEditedGame(id);
    if (!edited) return false;
  }
  resetForm();
  formTarget = target;
  editing = null;
  if (edited) {
    const { game, releases } = edited;
    fillFields(formFromGame(game, privateNotes(game)));
    editing = {
      accountId: accountId(), gameId: game.id, title: game.title, slug: game.slug, stored: new Map(),
      editing: {
        status: game.status, hasCover: Boolean(game.cover_path), replaced: new Set(),
        versions: releases.filter((r) => r.status !== 'pending').map((r) => r.version),
      },
    };
  }
  const draft = draftOf(target);
  if (draft) fillFields(draft);
  if (!$('gStudio').value) $('gStudio').value = state.profile?.studio_name || '';
  const mode = $('createMode');
  mode.textContent = edited
    ? `Modification de « ${edited.game.title} » : le formulaire reprend ce que vous avez envoyé. Les fichiers déjà envoyés restent en place, sauf ceux que vous choisissez à nouveau. L’envoi remet le jeu en attente de validation.`
    : '';
  mode.classList.toggle('hidden', !edited);
  return true;
}

function back() {
  if (editing) open('project', { id: editing.gameId });
  else open('dashboard');
}

export default {
  page: 'create',
  // The upload client comes with the form, so that it is there when the files leave; a failure
  // here is tried again when they do.
  load() {
    loadUploadLibrary().catch((failure) => console.warn(failure));
  },
  open: openForm,
  attach() {
    for (const id of [...Object.keys(CHOOSER_PREVIEWS), 'gBuild']) refuseWrongFiles(id);
    preview('gIcon', 'iconPreview');
    preview('gCover', 'coverPreview');
    preview('gBanner', 'bannerPreview');
    preview('gShots', 'shotsPreview', true);
    attachVideoPreview();
    buildChooser = attachBuildChooser({ inputId: 'gBuild', factsId: 'gBuildFacts', launchId: 'gLaunch' });
    $('gameForm').addEventListener('submit', submit);
    const typed = (event) => {
      if (!DRAFT_FIELDS.includes(event.target.id)) return;
      clearProblem(event.target.id);
      saveDraft();
    };
    $('gameForm').addEventListener('input', typed);
    $('gameForm').addEventListener('change', typed);
    $('createBack').addEventListener('click', back);
  },
};
