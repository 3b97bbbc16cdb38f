// What the administration list and the review page share: the reads, the picture, and the
// moderation update.
import { moderationPicture } from '../lib/games.js';
import { fallbackArt, showPicture, url } from '../media/index.js';
import { db } from '../session/client.js';
import { el } from '../shell/dom.js';

export const GAME_COLUMNS = '*,profiles(display_name,studio_name),game_images(*),game_videos(*)';

export function coverPicture(game, alt = '') {
  const picture = el('img', { className: 'review-cover', attributes: { alt } });
  const stored = moderationPicture(game);
  showPicture(picture, stored ? url(stored, 'game-media') : fallbackArt(game.title), game.title);
  return picture;
}

// The update of a decision: approval publishes now, refusal keeps the reason for the developer.
export function decide(id, status, reason) {
  const approved = status === 'approved';
  return db.from('games').update({
    status,
    rejection_reason: approved ? null : reason,
    published_at: approved ? new Date().toISOString() : null,
  }).eq('id', id);
}

// The columns of a release the moderation pages show; the list reads them without the manifest.
export const RELEASE_COLUMNS = 'id,game_id,version,notes,build_path,build_sha256,build_size,launch_path,status,rejection_reason,created_at,reviewed_at';
export const RELEASE_REVIEW_COLUMNS = `${RELEASE_COLUMNS},manifest`;

// The decision on a release. An approval names the digest the moderator was shown, and publishes
// the game with it when the game is not live yet. Answers { error } as the client does; a release
// that is gone (its creator withdrew it) is an error too.
export async function decideRelease(release, status, reason) {
  const approved = status === 'approved';
  const change = approved
    ? { status, rejection_reason: null, approved_sha256: release.build_sha256 }
    : { status, rejection_reason: reason };
  const { data, error } = await db.from('game_releases').update(change).eq('id', release.id).select('id');
  if (error) return { error };
  if (!data?.length) return { error: { message: 'Cette mise à jour n’existe plus : son créateur l’a retirée.' } };
  return { error: null };
}

// The decision on a game. A game that is not live yet and whose build waits is approved through
// that release, so that the approval names the build the moderator saw.
export function decideGame(game, status, reason, waiting) {
  if (status === 'approved' && game.status !== 'approved' && waiting?.status === 'pending') {
    return decideRelease(waiting, status, null);
  }
  return decide(game.id, status, reason);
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
