// Installed games without the DOM: play time and last session in French, the state of an
// installation against the current release, and the library's orders.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import {
  activityLine, installState, installedEntry, lastPlayedText, libraryOrder, playTimeText, versionChange,
} from '../../../web/src/lib/play.js';

process.env.TZ = 'Europe/Paris';

describe('play time and last session', () => {
  it('says the time played in hours and minutes, or minutes under an hour', () => {
    const cases = [
      [0, ''], [null, ''], [-5, ''], ['abc', ''],
      [1, 'moins d’une minute de jeu'], [59, 'moins d’une minute de jeu'],
      [60, '1 min de jeu'], [45 * 60 + 59, '45 min de jeu'], [3599, '59 min de jeu'],
      [3600, '1 h de jeu'], [3600 + 5 * 60, '1 h 05 de jeu'], [12 * 3600 + 30 * 60 + 10, '12 h 30 de jeu'],
      [250 * 3600, '250 h de jeu'],
    ];
    for (const [seconds, text] of cases) assert.equal(playTimeText(seconds), text, String(seconds));
  });

  it('says when the last session ended in calendar days of the local time zone', () => {
    // Noon in Paris on 14 December 2026.
    const now = new Date('2026-12-14T11:00:00Z');
    const cases = [
      ['2026-12-14T10:59:00Z', 'joué aujourd’hui'],
      ['2026-12-13T23:30:00Z', 'joué aujourd’hui'], // 00:30 in Paris
      ['2026-12-13T22:30:00Z', 'joué hier'], // 23:30 the day before in Paris
      ['2026-12-12T08:00:00Z', 'joué il y a 2 jours'],
      ['2026-12-08T08:00:00Z', 'joué il y a 6 jours'],
      ['2026-12-07T08:00:00Z', 'joué le 7 décembre'],
      ['2026-12-01T08:00:00Z', 'joué le 1er décembre'],
      ['2025-11-02T08:00:00Z', 'joué le 2 novembre 2025'],
      ['2026-12-15T08:00:00Z', 'joué aujourd’hui'], // a clock set back
      [null, ''], ['', ''], ['pas une date', ''],
    ];
    for (const [value, text] of cases) assert.equal(lastPlayedText(value, now), text, String(value));
  });

  it('joins both on the card, and says nothing before a first session', () => {
    const now = new Date('2026-12-14T11:00:00Z');
    assert.equal(activityLine({ seconds_played: 45000, last_played_at: '2026-12-13T20:00:00Z' }, now), '12 h 30 de jeu · joué hier');
    assert.equal(activityLine({ seconds_played: 2700, last_played_at: '2026-12-14T09:00:00Z' }, now), '45 min de jeu · joué aujourd’hui');
    assert.equal(activityLine({ seconds_played: 0, last_played_at: null }, now), '');
    assert.equal(activityLine(undefined, now), '');
  });
});

describe('an installation against the current release', () => {
  const entries = [
    { game_id: 'a', slug: 'alpha', version: '1.0' },
    { game_id: 'b', slug: 'beta', version: '1.0' },
    { game_id: '', slug: 'gamma', version: '' },
  ];
  it('finds the entry by game id and tells an update from the installed version', () => {
    const cases = [
      // [game, outdated, installed, current]
      [{ id: 'a', version: '1.0' }, false, '1.0', '1.0'],
      [{ id: 'b', version: '1.1' }, true, '1.0', '1.1'],
      [{ id: 'b', version: '' }, false, '1.0', '1.0'], // a game without version installs as 1.0
    ];
    for (const [game, outdated, installed, current] of cases) {
      const found = installState(installedEntry(game, entries), game);
      assert.deepEqual([found.outdated, found.installed, found.current], [outdated, installed, current], JSON.stringify(game));
    }
    assert.equal(versionChange(installState(entries[1], { id: 'b', version: '1.1' })), '1.0 → 1.1');
    assert.equal(installedEntry({ id: 'c' }, entries), null);
    assert.equal(installedEntry({ id: '' }, entries), null); // an entry without game id is no game's
    assert.equal(installState(null, { id: 'a' }), null);
    // Gone from the catalogue: nothing newer is known.
    assert.equal(installState(entries[1], null).outdated, false);
  });
});

describe('the library’s orders', () => {
  const entries = [
    { slug: 'b', title: 'Éclat' }, { slug: 'a', title: 'abeille' }, { slug: 'c', title: 'Zèbre' }, { slug: 'd', title: 'Dune' },
  ];
  const activity = new Map([
    ['a', { last_played_at: '2026-12-01T10:00:00Z' }],
    ['c', { last_played_at: '2026-12-10T10:00:00Z' }],
    ['d', { last_played_at: null }],
  ]);
  it('keeps the registry’s order, sorts by last session (never played last) or by title', () => {
    const slugs = (order) => libraryOrder(entries, activity, order).map((entry) => entry.slug);
    assert.deepEqual(slugs('installed'), ['b', 'a', 'c', 'd']);
    assert.deepEqual(slugs('played'), ['c', 'a', 'b', 'd']);
    assert.deepEqual(slugs('title'), ['a', 'd', 'b', 'c']);
    assert.deepEqual(entries.map((entry) => entry.slug), ['b', 'a', 'c', 'd']); // not sorted in place
  });
});
