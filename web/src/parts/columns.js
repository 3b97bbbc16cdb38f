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
// Each column is read under a one-letter key: repeated on every row, the names would be nearly
// half of a listed game's bytes. `listedGame` gives a row read so the columns' names back; the
// two lists go together.
export const gameListed = 'a:id,b:title,c:slug,d:genre,e:featured,f:published_at,g:created_at,h:developer_name,' +
  'i:version,j:download_url,k:build_path,l:icon_path,m:cover_path,n:banner_path,o:profiles(a:display_name,b:studio_name),' +
  'p:game_images(a:image_type,b:storage_path),q:game_videos(a:storage_path,b:title,c:sort_order)';

// Written out, as one object literal, so that thousands of rows are renamed in a few milliseconds.
const eachOf = (rows, row) => (Array.isArray(rows) ? rows.map(row) : []);
export const listedGame = (row) => ({
  id: row.a, title: row.b, slug: row.c, genre: row.d, featured: row.e, published_at: row.f, created_at: row.g,
  developer_name: row.h, version: row.i, download_url: row.j, build_path: row.k, icon_path: row.l, cover_path: row.m,
  banner_path: row.n,
  profiles: row.o ? { display_name: row.o.a, studio_name: row.o.b } : null,
  game_images: eachOf(row.p, (image) => ({ image_type: image.a, storage_path: image.b })),
  game_videos: eachOf(row.q, (video) => ({ storage_path: video.a, title: video.b, sort_order: video.c })),
});
const listed = new Set(Object.keys(listedGame({})));

// The rest of a listed game: with `gameListed`, all that `gameWithMedia(true)` reads.
export const GAME_DETAILS = ['id', ...GAME_COLUMNS.split(',').filter((column) => !listed.has(column))].join(',') +
  `,game_images(${IMAGE_COLUMNS}),game_videos(${VIDEO_COLUMNS})`;

// A game with its pictures and videos, and optionally its creator's names.
export const gameWithMedia = (withProfile) =>
  `${GAME_COLUMNS},${withProfile ? 'profiles(display_name,studio_name),' : ''}game_images(${IMAGE_COLUMNS}),game_videos(${VIDEO_COLUMNS})`;
