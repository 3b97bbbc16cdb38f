// What the catalogue, the home page, the game page and the install flow derive from game records.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import {
  countOf, countText, creatorName, detailsLine, genreTabs, homeSelection, languagesText, parseFavorites,
  publishedText, sortedGames, toggledFavorites,
} from '../../../web/src/lib/catalog-view.js';
import { search, searchIndex } from '../../../web/src/lib/search.js';
import { rowWindow } from '../../../web/src/lib/grid-window.js';
import { installArguments, megabytes, progressText } from '../../../web/src/lib/install.js';

const titles = (games) => games.map((g) => g.title);

describe('favourites', () => {
  it('read a stored JSON list as ids written as text, anything else as an empty list', () => {
    const cases = [
      [null, []], ['', []], ['pas du json', []], ['null', []], ['{}', []], ['5', []], ['"a"', []], ['true', []],
      ['[]', []], ['[1,"b",2.5]', ['1', 'b', '2.5']],
    ];
    for (const [stored, expected] of cases) assert.deepEqual(parseFavorites(stored), expected, String(stored));
  });

  it('toggle an id as text: appended at the end, removed when present', () => {
    assert.deepEqual(toggledFavorites(['a'], 7), { favorites: ['a', '7'], added: true });
    assert.deepEqual(toggledFavorites(['7', 'a'], 7), { favorites: ['a'], added: false });
  });
});

describe('catalogue', () => {
  it('tabs: "Tous" and the distinct genres in order of first appearance', () => {
    const games = [{ genre: 'RPG' }, { genre: '' }, {}, { genre: 'Action' }, { genre: 'RPG' }];
    assert.deepEqual(genreTabs(games), ['Tous', 'RPG', 'Action']);
    assert.deepEqual(genreTabs([]), ['Tous']);
  });

  it('searches the title, texts, genre and profile names, not the developer_name field', () => {
    const game = {
      title: 'Forêt', tagline: 'Une Nuit', description: 'desc', genre: 'RPG', developer_name: 'Caché',
      profiles: { studio_name: 'Atelier LUMEN', display_name: 'Camille' },
    };
    const index = searchIndex([game, { title: null }]);
    const cases = [['  LUMEN ', true], ['caché', false], ['foret', true], ['forêt', true], ['nuit', true], ['camille', true],
      ['rpg', true], ['desc', true]];
    for (const [typed, found] of cases) assert.equal(search(index, typed).has(0), found, typed);
    assert.equal(search(index, ''), null, 'an empty search keeps every game');
  });

  it('sorts by publication, by French collation either way, and featured first, stably', () => {
    const games = [
      { title: 'zèbre', published_at: '2026-01-02T00:00:00Z' },
      { title: 'Éclair', created_at: '2026-03-01T00:00:00Z', featured: true },
      { title: 'abeille' },
      { title: 'Ecluse', published_at: '2026-02-01T00:00:00Z', featured: true },
      { published_at: '2026-01-02T00:00:00Z' },
    ];
    assert.deepEqual(titles(sortedGames(games, 'recent')), ['Éclair', 'Ecluse', 'zèbre', undefined, 'abeille']);
    assert.deepEqual(titles(sortedGames(games, 'anything')), titles(sortedGames(games, 'recent')));
    assert.deepEqual(titles(sortedGames(games, 'az')), [undefined, 'abeille', 'Éclair', 'Ecluse', 'zèbre']);
    assert.deepEqual(titles(sortedGames(games, 'za')), ['zèbre', 'Ecluse', 'Éclair', 'abeille', undefined]);
    assert.deepEqual(titles(sortedGames(games, 'featured')), ['Éclair', 'Ecluse', 'zèbre', 'abeille', undefined]);
    assert.deepEqual(titles(games), ['zèbre', 'Éclair', 'abeille', 'Ecluse', undefined], 'the list itself keeps its order');
    // A list already newest first, as the catalogue is read, comes back as a copy in its order.
    const newest = sortedGames(games, 'recent');
    const again = sortedGames(newest, 'recent');
    assert.notEqual(again, newest);
    assert.deepEqual(again, newest);
  });

  it('counts in the singular for zero and one', () => {
    assert.deepEqual([0, 1, 2, 5000].map(countText), ['0 jeu affiché', '1 jeu affiché', '2 jeux affichés', '5000 jeux affichés']);
    assert.deepEqual([0, 1, 3].map((n) => countOf(n, 'installé')), ['0 jeu installé', '1 jeu installé', '3 jeux installés']);
    assert.deepEqual([{ published_games: 3 }, { published_games: 1 }, {}].map(publishedText), ['3 jeux publiés', '1 jeu publié', '0 jeu publié']);
  });

  it('names the creator from the profile, the game, then the fallback', () => {
    const cases = [
      [{ profiles: { studio_name: 'S', display_name: 'D' }, developer_name: 'N' }, 'S'],
      [{ profiles: { studio_name: '', display_name: 'D' }, developer_name: 'N' }, 'N'],
      [{ profiles: { display_name: 'D' } }, 'D'],
      [{ profiles: null }, 'Studio indépendant'],
    ];
    for (const [game, name] of cases) assert.equal(creatorName(game), name);
  });
});

describe('home page', () => {
  const game = (title, extra = {}) => ({ title, game_videos: [], ...extra });

  it('shows only featured games in the editorial selection, and the first four for the latest', () => {
    const games = [game('a'), game('b', { featured: true }), game('c'), game('d'), game('e', { featured: true })];
    const { popular, recent } = homeSelection(games);
    assert.deepEqual(titles(popular), ['b', 'e']);
    assert.deepEqual(titles(recent), ['a', 'b', 'c', 'd']);
    const many = ['f', 'g', 'h', 'i', 'j'].map((t) => game(t, { featured: true }));
    assert.deepEqual(titles(homeSelection(many).popular), ['f', 'g', 'h', 'i']);
    assert.deepEqual(homeSelection([game('a')]).popular, []);
  });

  it('puts a featured game’s trailer first, and takes its video of lowest order', () => {
    const first = { title: 'premier', sort_order: 0 };
    const videos = [{ title: 'deux', sort_order: 2 }, { title: 'un' }, first];
    const cases = [
      [[game('a', { game_videos: [{ title: 'v' }] }), game('b', { featured: true, game_videos: videos })], 'b', 'un'],
      [[game('a'), game('b', { game_videos: [first] }), game('c', { featured: true })], 'b', 'premier'],
      [[game('a'), game('b', { game_videos: null })], null, null],
    ];
    for (const [games, title, video] of cases) {
      const { spotlight } = homeSelection(games);
      assert.deepEqual(spotlight && [spotlight.game.title, spotlight.video.title], title && [title, video]);
    }
  });
});

describe('game page', () => {
  it('writes the version, platforms and age rating with their fallbacks', () => {
    const cases = [
      [{ version: '1.2', platforms: ['Windows', 'Linux'], age_rating: 'PEGI 7' }, 'Version 1.2 · Windows, Linux · PEGI 7'],
      [{ version: '', platforms: [] }, 'Version — · — · Tout public'],
      [{ platforms: 'Windows 11' }, 'Version — · Windows 11 · Tout public'],
    ];
    for (const [game, line] of cases) assert.equal(detailsLine(game), line);
  });

  // Dates and sizes are written by the releases' rules, tested with them.
  it('writes the languages for people, or nothing', () => {
    assert.deepEqual([['Français', 'Anglais'], [], ['', ' '], 'Français', null].map(languagesText),
      ['Français, Anglais', '', '', 'Français', '']);
  });
});

describe('install flow', () => {
  it('passes every argument as text, the id for a missing slug, and the hash when known', () => {
    const sha = 'a'.repeat(64);
    const cases = [
      [{ id: 'g1', slug: 'jeu', title: 'Jeu', version: '2.0', build_sha256: sha }, 'https://cover',
        { signedUrl: 'S', slug: 'jeu', title: 'Jeu', version: '2.0', gameId: 'g1', coverUrl: 'https://cover', sha256: sha }],
      [{ id: 'g2', slug: '', title: null, version: '', build_sha256: null }, '',
        { signedUrl: 'S', slug: 'g2', title: '', version: '1.0', gameId: 'g2', coverUrl: '' }],
      [{ id: 7, slug: null }, undefined,
        { signedUrl: 'S', slug: '7', title: '', version: '1.0', gameId: '7', coverUrl: '' }],
    ];
    for (const [game, cover, expected] of cases) assert.deepEqual(installArguments(game, 'S', cover), expected);
  });

  it('passes the release’s program, and its manifest with the manifest’s digest when both are known', () => {
    const manifest = '{"files":[]}';
    const base = { id: 'g1', slug: 'jeu', title: 'Jeu', version: '1.1' };
    const sent = { signedUrl: 'S', slug: 'jeu', title: 'Jeu', version: '1.1', gameId: 'g1', coverUrl: '' };
    const cases = [
      [{ ...base, launch_path: 'bin/Jeu.exe', manifest_sha256: 'b'.repeat(64) }, manifest,
        { ...sent, launchPath: 'bin/Jeu.exe', manifest, manifestSha256: 'b'.repeat(64) }],
      [{ ...base, launch_path: null, manifest_sha256: 'b'.repeat(64) }, manifest, { ...sent, manifest, manifestSha256: 'b'.repeat(64) }],
      [{ ...base, launch_path: '', manifest_sha256: 'b'.repeat(64) }, null, sent],
      [{ ...base, launch_path: 'Jeu.exe', manifest_sha256: null }, manifest, { ...sent, launchPath: 'Jeu.exe' }],
    ];
    for (const [game, text, expected] of cases) assert.deepEqual(installArguments(game, 'S', '', text), expected);
  });

  it('shows the phase and its percentage, or the megabytes held without a total', () => {
    const cases = [
      [null, 'Préparation…'],
      [{ phase: 'download', done: 0, total: null, percent: null }, 'Installation… 0,0 Mo'],
      [{ phase: 'download', done: 12_400_000, total: null, percent: null }, 'Installation… 12,4 Mo'],
      [{ phase: 'download', done: 42, total: 100, percent: 42 }, 'Installation… 42 %'],
      [{ phase: 'unpack', done: 4, total: 5, percent: 80 }, 'Décompression… 80 %'],
      [{ phase: 'unpack', done: 5, total: 5, percent: 100 }, 'Décompression… 100 %'],
    ];
    for (const [progress, text] of cases) assert.equal(progressText(progress), text);
    // An update says so while it fetches; unpacking and waiting read the same.
    for (const [progress, text] of [[cases[3][0], 'Mise à jour… 42 %'], [cases[2][0], 'Mise à jour… 12,4 Mo'], [cases[4][0], 'Décompression… 80 %'], [null, 'Préparation…']]) {
      assert.equal(progressText(progress, true), text);
    }
    assert.equal(megabytes(1_234_567_890), '1234,6 Mo');
  });
});

describe('the window of a long grid', () => {
  it('keeps the rows within the margin of the viewport, at least one, never past either end', () => {
    const base = { rows: 100, stride: 300, viewHeight: 900, margin: 450 };
    const cases = [
      // [grid top relative to the viewport, first row, end row]
      [0, 0, 5], // at the top: 900 + 450 px below → rows 0..4
      [200, 0, 4], // the grid starts lower in the window
      [-3000, 8, 15], // scrolled ten rows down: 1.5 rows of margin above
      [-3100, 8, 15],
      [-29_700, 97, 100], // at the end
      [-100_000, 99, 100], // past the end (a list that just shrank): its last row
      [5000, 0, 1], // far below the viewport: its first row
    ];
    for (const [top, first, last] of cases) assert.deepEqual(rowWindow({ ...base, top }), { first, last }, `top ${top}`);
    assert.deepEqual(rowWindow({ ...base, rows: 0, top: 0 }), { first: 0, last: 0 });
    assert.deepEqual(rowWindow({ ...base, rows: 3, top: 0 }), { first: 0, last: 3 });
  });
});
