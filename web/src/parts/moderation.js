// What the administration list and the review page share: the reads, the picture, and the
// moderation update.
import { moderationPicture } from '../lib/games.js';
import { fallbackArt, showPicture, url } from '../media/index.js';
import { db } from '../session/client.js';
import { $, el } from '../shell/dom.js';
import { state } from '../state.js';

export const GAME_COLUMNS = '*,profiles(display_name,studio_name),game_images(*),game_videos(*)';
// The list's rows need only the studio and the pictures: every joined table costs the service a
// read per row, and the list holds every game.
export const LIST_COLUMNS = '*,profiles(display_name,studio_name),game_images(image_type,storage_path)';

export function coverPicture(game, alt = '') {
  const picture = el('img', { className: 'review-cover', attributes: { alt } });
  const stored = moderationPicture(game);
  showPicture(picture, stored ? url(stored, 'game-media') : fallbackArt(game.title), game.title);
  return picture;
}

// What a decision or a change of the featured flag says when no row matched: the game was
// deleted meanwhile.
export const NOT_FOUND = 'Jeu introuvable : rien n’a été modifié.';

// The update of a decision: approval publishes now, refusal keeps the reason for the developer.
// Answers the ids of the rows changed, so that a decision on a game deleted meanwhile is told.
export function decide(id, status, reason) {
  const approved = status === 'approved';
  return db.from('games').update({
    status,
    rejection_reason: approved ? null : reason,
    published_at: approved ? new Date().toISOString() : null,
  }).eq('id', id).select('id');
}

// Changes whether the game is featured; answers the ids of the rows changed.
export function feature(id, featured) {
  return db.from('games').update({ featured }).eq('id', id).select('id');
}

// The columns of a release the moderation pages show; the list reads them without the manifest.
export const RELEASE_COLUMNS = 'id,game_id,version,notes,build_path,build_sha256,build_size,launch_path,status,rejection_reason,created_at,reviewed_at';
export const RELEASE_REVIEW_COLUMNS = `${RELEASE_COLUMNS},manifest`;

// The decision on a release. An approval names the digest the moderator was shown, and publishes
// the game with it when the game is not live yet. Answers { error, gone } as the client does,
// `gone` when the release no longer exists (its creator withdrew it, or its game was deleted).
export async function decideRelease(release, status, reason) {
  const approved = status === 'approved';
  const change = approved
    ? { status, rejection_reason: null, approved_sha256: release.build_sha256 }
    : { status, rejection_reason: reason };
  const { data, error } = await db.from('game_releases').update(change).eq('id', release.id).select('id');
  if (error) return { error };
  if (!data?.length) return { error: { message: 'Cette mise à jour n’existe plus : son créateur l’a retirée.' }, gone: true };
  return { error: null };
}

// The decision on a game. A game that is not live yet and whose build waits is approved through
// that release, so that the approval names the build the moderator saw. Answers { error, found },
// `found` false when the game was deleted meanwhile and nothing changed.
export async function decideGame(game, status, reason, waiting) {
  if (status === 'approved' && game.status !== 'approved' && waiting?.status === 'pending') {
    const answer = await decideRelease(waiting, status, null);
    if (!answer.gone) return { error: answer.error, found: true };
    const { data, error } = await db.from('games').select('id').eq('id', game.id);
    if (error || data?.length) return { error: answer.error, found: true };
    return { error: null, found: false };
  }
  const { data, error } = await decide(game.id, status, reason);
  return { error, found: Boolean(error) || data?.length > 0 };
}

// Runs `action` with `buttons` disabled, so that a decision is sent once.
export async function whileDisabled(buttons, action) {
  for (const button of buttons) button.disabled = true;
  try {
    return await action();
  } finally {
    for (const button of buttons) button.disabled = false;
  }
}

// The count of the rows of `table` that `filter` keeps, asked for with no row read: a GET of none
// rather than a HEAD, whose answer the client leaves unread and the browser then reports as a
// request given up. One request per figure.
export function countRows(table, filter = (query) => query) {
  return filter(db.from(table).select('id', { count: 'exact' })).limit(0);
}

// The sidebar's "Administration" with the number of what waits for a decision: submissions and
// updates of live games ("Administration (3)"); the bare name for none or an unknown number.
export function showWaitingCount(count) {
  const name = Number.isInteger(count) && count > 0 ? `Administration (${count})` : 'Administration';
  const button = $('adminNav');
  button.querySelector('span').textContent = name;
  button.setAttribute('aria-label', name);
  // The icon rail of narrow windows shows the number on the icon.
  if (name === 'Administration') button.removeAttribute('data-waiting');
  else button.dataset.waiting = String(count);
}

// Reads what waits for an administrator and shows its number beside "Administration": one count
// of the pending games, and the few pending releases with their game's status (the updates are
// those of live games; a pending game's release is part of its submission).
export async function readWaitingCount() {
  if (!state.isAdmin) {
    showWaitingCount(null);
    return;
  }
  const [games, releases] = await Promise.all([
    countRows('games', (query) => query.eq('status', 'pending')),
    db.from('game_releases').select('id,games(status)').eq('status', 'pending'),
  ]);
  if (!state.isAdmin) return;
  if (games.error || releases.error || typeof games.count !== 'number') {
    showWaitingCount(null);
    return;
  }
  showWaitingCount(games.count + releases.data.filter((release) => release.games?.status === 'approved').length);
}
