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

// Runs `action` with `buttons` disabled, so that a decision is sent once.
export async function whileDisabled(buttons, action) {
  for (const button of buttons) button.disabled = true;
  try {
    return await action();
  } finally {
    for (const button of buttons) button.disabled = false;
  }
}
