// The page's media addresses: `url` (storageUrl) and `gameImage` (pictureOf / gameImageUrl).
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { gameImageUrl, pictureOf, storageUrl } from '../../../web/src/media/addresses.js';

const ORIGIN = 'http://127.0.0.1:54321';
const PUBLIC = `${ORIGIN}/storage/v1/object/public`;

describe('storageUrl', () => {
  const cases = [
    ['not a text: null', null, undefined, ''],
    ['not a text: a number', 42, undefined, ''],
    ['empty', '', undefined, ''],
    ['blanks only', '   ', undefined, ''],
    ['absolute, trimmed', '  https://cdn.example.org/a b.png \n', undefined, 'https://cdn.example.org/a b.png'],
    ['absolute, scheme in capitals', 'HTTP://Example.org/x.png', undefined, 'HTTP://Example.org/x.png'],
    ['data address', 'data:image/png;base64,AAAA', undefined, 'data:image/png;base64,AAAA'],
    ['blob address', 'blob:http://127.0.0.1/1234', undefined, 'blob:http://127.0.0.1/1234'],
    ['DATA: in capitals is a storage path', 'DATA:x', undefined, `${PUBLIC}/game-media/DATA%3Ax`],
    ['public object path gets the project address', '/storage/v1/object/public/game-media/u/g/c.png', undefined,
      `${PUBLIC}/game-media/u/g/c.png`],
    ['full public object address unchanged', 'https://x.example.co/storage/v1/object/public/game-media/a%20b.png', undefined,
      'https://x.example.co/storage/v1/object/public/game-media/a%20b.png'],
    ['leading slash, bucket name and a blank', '/game-media/u/g/cover 1.png', undefined, `${PUBLIC}/game-media/u/g/cover%201.png`],
    ['the same path already encoded addresses the same object', 'game-media/u/g/cover%201.png', undefined,
      `${PUBLIC}/game-media/u/g/cover%201.png`],
    ['a lone % is written %25', 'u/g/100%.png', undefined, `${PUBLIC}/game-media/u/g/100%25.png`],
    ['an invalid escape is encoded as it stands', 'u/g/%zz%e9.png', undefined, `${PUBLIC}/game-media/u/g/%25zz%25e9.png`],
    ['UTF-8 escapes decode and encode again, upper case', 'u/g/%c3%a9t%C3%A9.png', undefined, `${PUBLIC}/game-media/u/g/%C3%A9t%C3%A9.png`],
    ['only the bucket\'s own name is removed', 'game-media/u/t.webm', 'game-videos', `${PUBLIC}/game-videos/game-media/u/t.webm`],
    ['the bucket prefix is removed once', 'game-media/game-media/x.png', undefined, `${PUBLIC}/game-media/game-media/x.png`],
    ['empty segments stay', 'u//g/', undefined, `${PUBLIC}/game-media/u//g/`],
    ['unreserved marks stay', "u/g/a-b_c.d!e~f*g'h(i).png", undefined, `${PUBLIC}/game-media/u/g/a-b_c.d!e~f*g'h(i).png`],
    ['reserved characters are encoded', 'u/g/a?b#c&d+e.png', undefined, `${PUBLIC}/game-media/u/g/a%3Fb%23c%26d%2Be.png`],
    ['a lone surrogate becomes U+FFFD instead of throwing', 'u/\uD83D.png', undefined, `${PUBLIC}/game-media/u/%EF%BF%BD.png`],
    ['an emoji is encoded whole', 'u/\u{1F3AE}.png', undefined, `${PUBLIC}/game-media/u/%F0%9F%8E%AE.png`],
  ];
  for (const [name, path, bucket, expected] of cases) {
    it(name, () => assert.equal(storageUrl(path, bucket, ORIGIN), expected));
  }
});

describe('gameImage', () => {
  const row = (image_type, sort_order, location) => ({ image_type, sort_order, ...location });
  const cases = [
    // The icon tries its rows (a cover row among them) before it falls back to the cover fields.
    ['a field of the role comes first', { cover_path: 'u/g/c.png', game_images: [row('cover', 0, { storage_path: 'u/g/row.png' })] },
      { cover: 'u/g/c.png', banner: 'u/g/c.png', icon: 'u/g/row.png' }],
    ['empty and null fields count as absent', { icon_url: '', icon_path: null, logo_url: 'https://x.example/logo.png' },
      { icon: 'https://x.example/logo.png', cover: undefined, banner: undefined }],
    ['rows by sort order: icon row for the icon, cover row for the cover',
      { icon_path: '', game_images: [row('cover', 2, { storage_path: 'u/g/cover.png' }), row('icon', 1, { storage_path: 'u/g/icon.png' })] },
      { icon: 'u/g/icon.png', cover: 'u/g/cover.png', banner: 'u/g/cover.png' }],
    ['equal order keeps the order received', { game_images: [row('cover', 0, { url: 'a.png' }), row('cover', 0, { url: 'b.png' })] },
      { cover: 'a.png' }],
    ['absent order counts as 0', { game_images: [row('cover', 1, { url: 'late.png' }), { image_type: 'cover', url: 'early.png' }] },
      { cover: 'early.png' }],
    ['location: storage_path, then public_url, then url', { game_images: [row('banner', 0, { url: 'c', public_url: 'b' })] },
      { banner: 'b' }],
    ['a first row without location moves on to the next type, not the next row',
      { game_images: [row('cover', 0, {}), row('cover', 1, { storage_path: 'second-cover.png' }), row('thumbnail', 2, { url: 'thumb.png' })] },
      { cover: 'thumb.png' }],
    ['icon and banner fall back to the cover fields', { image: 'u/g/any.png' }, { icon: 'u/g/any.png', banner: 'u/g/any.png' }],
    ['the last fallback is a cover row\'s storage path only', { game_images: [row('cover', 0, {}), row('screenshot', 0, { url: 's.png' })] },
      { icon: undefined, banner: undefined, cover: undefined }],
    ['no picture at all', { title: 'Rien' }, { icon: undefined, cover: undefined, banner: undefined }],
    ['game_images that is not a list', { game_images: 'nope' }, { cover: undefined }],
  ];
  for (const [name, game, expected] of cases) {
    it(name, () => {
      for (const [role, value] of Object.entries(expected)) assert.equal(pictureOf(game, role), value, role);
    });
  }

  it('makes the address with the default bucket, and the empty text without a picture', () => {
    assert.equal(gameImageUrl({ cover_path: '/game-media/u/g/a b.png' }, 'cover', ORIGIN), `${PUBLIC}/game-media/u/g/a%20b.png`);
    assert.equal(gameImageUrl({ icon_url: ' https://x.example/i.png ' }, 'icon', ORIGIN), 'https://x.example/i.png');
    for (const game of [{}, null, undefined]) {
      for (const role of ['icon', 'cover', 'banner']) assert.equal(gameImageUrl(game, role, ORIGIN), '');
    }
    assert.equal(gameImageUrl({ cover_path: 'x.png' }, 'poster', ORIGIN), '');
    assert.equal(gameImageUrl({ cover_path: 'x.png' }, undefined, ORIGIN), `${PUBLIC}/game-media/x.png`);
  });
});
