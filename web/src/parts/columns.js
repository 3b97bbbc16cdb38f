// The columns the page reads and shows of public rows: never `*`, so that a column added to a
// table (private notes, moderation fields) is not sent to every visitor.

export const GAME_COLUMNS = [
  'id', 'title', 'slug', 'tagline', 'description', 'genre', 'featured', 'published_at', 'created_at',
  'developer_id', 'developer_name', 'version', 'platforms', 'age_rating', 'website_url', 'discord_url',
  'download_url', 'build_path', 'build_sha256', 'build_size', 'launch_path', 'manifest_sha256', 'current_release_id',
  'released_at', 'icon_path', 'cover_path', 'banner_path', 'languages', 'requirements', 'controls', 'content_warnings',
].join(',');

export const IMAGE_COLUMNS = 'id,game_id,image_type,storage_path,alt_text,sort_order';
export const VIDEO_COLUMNS = 'id,game_id,storage_path,title,sort_order';
export const STUDIO_COLUMNS = 'id,studio_name,display_name,bio,country,website_url,discord_url,published_games';

// What the catalogue needs of every game for its cards, filters, sorts and home grids. Its texts,
// what an installation sends and what only its page shows (`GAME_DETAILS`) are read when needed:
// a long catalogue is read in a fraction of the bytes, and browsers take a while over each one.
export const GAME_LIST_COLUMNS = [
  'id', 'title', 'slug', 'genre', 'featured', 'published_at', 'created_at', 'developer_name', 'version',
  'download_url', 'build_path', 'icon_path', 'cover_path', 'banner_path',
].join(',');
const listed = new Set(GAME_LIST_COLUMNS.split(','));

export const gameListed = `${GAME_LIST_COLUMNS},profiles(display_name,studio_name),game_images(image_type,storage_path),` +
  'game_videos(storage_path,title,sort_order)';
// The rest of a listed game: with `gameListed`, all that `gameWithMedia(true)` reads.
export const GAME_DETAILS = ['id', ...GAME_COLUMNS.split(',').filter((column) => !listed.has(column))].join(',') +
  `,game_images(${IMAGE_COLUMNS}),game_videos(${VIDEO_COLUMNS})`;

// A game with its pictures and videos, and optionally its creator's names.
export const gameWithMedia = (withProfile) =>
  `${GAME_COLUMNS},${withProfile ? 'profiles(display_name,studio_name),' : ''}game_images(${IMAGE_COLUMNS}),game_videos(${VIDEO_COLUMNS})`;
