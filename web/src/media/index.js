// The media helpers bound to this page's backend: `url`, `gameImage`, `fallbackArt`.
import { SUPABASE_URL } from '../config.js';
import { gameImageUrl, storageUrl } from './addresses.js';
import { fallbackArt } from './fallback-art.js';

export { fallbackArt };

export function url(path, bucket = 'game-media') {
  return storageUrl(path, bucket, SUPABASE_URL);
}

export function gameImage(game, role = 'cover') {
  return gameImageUrl(game, role, SUPABASE_URL);
}

// Shows `address` in `img`, or the generated picture of `title`; switches once on a load error.
export function showPicture(img, address, title) {
  img.addEventListener('error', () => { img.src = fallbackArt(title); }, { once: true });
  img.src = address || fallbackArt(title);
}
