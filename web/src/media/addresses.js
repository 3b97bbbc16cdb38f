// Displayable addresses of game pictures and videos, composed without any request.
import { normaliseSegment } from '../lib/encoding.js';

const PUBLIC_OBJECTS = '/storage/v1/object/public/';

// The displayable address of `path` (a storage path of `bucket`, a public object address or an
// absolute address), or the empty text when `path` is not a non-empty text. `origin` is the
// backend's address.
export function storageUrl(path, bucket = 'game-media', origin = '') {
  if (typeof path !== 'string' || path === '') return '';
  const value = path.trim();
  if (value === '') return '';
  if (/^https?:\/\//i.test(value) || value.startsWith('data:') || value.startsWith('blob:')) return value;
  if (value.includes(PUBLIC_OBJECTS)) return value.startsWith('/') ? origin + value : value;

  let objectPath = value.replace(/^\/+/, '');
  if (objectPath.startsWith(`${bucket}/`)) objectPath = objectPath.slice(bucket.length + 1);
  // Built here rather than by the client, which would encode the "%" of encoded segments again.
  const encoded = objectPath.split('/').map(normaliseSegment).join('/');
  return `${origin}${PUBLIC_OBJECTS}${bucket}/${encoded}`;
}

// Fields of a game record that may hold a picture, by role, in the order they are tried.
const PICTURE_FIELDS = {
  icon: ['icon_url', 'icon_path', 'logo_url', 'logo_path'],
  cover: ['cover_url', 'cover_path', 'image_url', 'thumbnail_url', 'thumbnail', 'image'],
  banner: ['banner_url', 'banner_path', 'header_url', 'header_path', 'cover_url', 'cover_path'],
};
// Values of `image_type` of the picture rows accepted for each role, in the order they are tried.
const PICTURE_TYPES = {
  icon: ['icon', 'logo', 'cover'],
  cover: ['cover', 'thumbnail', 'icon'],
  banner: ['banner', 'header', 'cover'],
};

const present = (value) => value !== undefined && value !== null && value !== '';

function firstField(game, fields) {
  for (const field of fields) {
    if (present(game[field])) return game[field];
  }
  return undefined;
}

function sortedPictureRows(game) {
  const rows = Array.isArray(game.game_images) ? game.game_images : [];
  const order = (row) => Number(row?.sort_order) || 0;
  return rows.filter((row) => row && typeof row === 'object').sort((a, b) => order(a) - order(b));
}

// The stored value of the game's picture for `role`, before it becomes an address.
export function pictureOf(game, role = 'cover') {
  if (!game || typeof game !== 'object' || !PICTURE_FIELDS[role]) return undefined;
  const rows = sortedPictureRows(game);
  let found = firstField(game, PICTURE_FIELDS[role]);
  if (!present(found)) {
    for (const type of PICTURE_TYPES[role]) {
      const row = rows.find((r) => r.image_type === type);
      if (!row) continue;
      const location = firstField(row, ['storage_path', 'public_url', 'url']);
      if (present(location)) {
        found = location;
        break;
      }
    }
  }
  if (!present(found) && (role === 'icon' || role === 'banner')) {
    found = firstField(game, PICTURE_FIELDS.cover);
    if (!present(found)) found = rows.find((r) => r.image_type === 'cover')?.storage_path;
  }
  return present(found) ? found : undefined;
}

// The address of the game's picture for `role` (icon, cover or banner), or the empty text.
export function gameImageUrl(game, role = 'cover', origin = '') {
  return storageUrl(pictureOf(game, role), 'game-media', origin);
}
