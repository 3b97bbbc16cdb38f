// The catalogue's search and the pages' addresses, as tables of what a person types or follows.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { addressOf, routeOf } from '../../../web/src/lib/routes.js';
import { RANKS, byRelevance, fold, search, searchIndex, withinOneEdit, wordMatch } from '../../../web/src/lib/search.js';

const GAMES = [
  { title: 'La Comète Rouge', genre: 'Aventure', profiles: { studio_name: 'Atelier Lumen' }, description: 'Un voyage.' },
  { title: 'L’Épée du Maître', genre: 'RPG', profiles: { studio_name: 'Forge Nébuleuse', display_name: 'Sam' }, tagline: 'Une lame, un cœur.' },
  { title: 'Star Miner', genre: 'Action', profiles: { display_name: 'Noé' }, description: 'Creusez les astéroïdes.' },
  { title: 'Œuvre Vive', genre: 'Réflexion', description: 'Une énigme par jour, sans star.' },
  { title: 'Miner Odyssey', genre: 'Stratégie', profiles: { studio_name: 'Star Works' } },
  { title: 'Lumière des Abysses', genre: 'Aventure', developer_name: 'Nom Caché', profiles: { studio_name: 'Atelier Lumen' } },
];
const index = searchIndex(GAMES);

// The titles found for a query, best first (equal ranks keep the list's order).
function found(query) {
  const matches = search(index, query);
  if (matches === null) return GAMES.map((g) => g.title);
  const positions = [...matches.keys()].sort((a, b) => a - b);
  return positions.sort(byRelevance(matches, (p) => p)).map((p) => GAMES[p].title);
}

describe('search', () => {
  it('folds case, accents, ligatures and apostrophes on both sides', () => {
    const cases = [['Comète', 'comete'], ['ÉPÉE', 'epee'], ['Œuvre', 'oeuvre'], ['cœur', 'coeur'], ['Æther', 'aether'],
      ['L’Épée', "l'epee"], ['Straße', 'strasse'], ['ﬁn', 'fin'], [null, ''], [42, '42']];
    for (const [text, folded] of cases) assert.equal(fold(text), folded, String(text));
  });

  it('finds French titles however they are typed, every word in any order, one typo in long words', () => {
    // [query, titles found in order]
    const cases = [
      ['comete', ['La Comète Rouge']],
      ['COMÈTE rouge', ['La Comète Rouge']],
      ['epee', ['L’Épée du Maître']],
      ["l'épée", ['L’Épée du Maître']],
      ['maitre', ['L’Épée du Maître']],
      ['oeuvre', ['Œuvre Vive']],
      ['coeur', ['L’Épée du Maître']],
      ['miner star', ['Star Miner', 'Miner Odyssey']],
      ['star', ['Star Miner', 'Miner Odyssey', 'Œuvre Vive']],
      ['mi', ['Miner Odyssey', 'Star Miner']],
      ['comte', ['La Comète Rouge']], // one letter missing
      ['cometr', ['La Comète Rouge']], // one letter more
      ['lumeire', ['Lumière des Abysses']], // two neighbours swapped
      ['abyzzes', []], // two typos
      ['comt', []], // no typo forgiven under five letters
      ['lumen', ['La Comète Rouge', 'Lumière des Abysses']],
      ['caché', []], // the developer_name field is not searched
      ['noé', ['Star Miner']],
      ['aventure lumen', ['La Comète Rouge', 'Lumière des Abysses']],
      ['astéroïdes', ['Star Miner']],
      ['rien de tel', []],
      ['   ', GAMES.map((g) => g.title)],
    ];
    for (const [query, titles] of cases) assert.deepEqual(found(query), titles, query);
  });

  it('ranks a title start, then a title word, the studio, the genre, the description', () => {
    const games = [
      { title: 'Rien', description: 'forge' },
      { title: 'Rien', genre: 'Forge' },
      { title: 'Rien', profiles: { studio_name: 'Forge' } },
      { title: 'La Forge' },
      { title: 'Forge Céleste' },
      { title: 'Forgeron', description: 'forge' },
    ];
    const matches = search(searchIndex(games), 'forge');
    assert.deepEqual(games.map((_, p) => matches.get(p).rank),
      [RANKS.description, RANKS.genre, RANKS.studio, RANKS.title, RANKS.titleStart, RANKS.titleStart]);
    // A word found with a typo ranks after the same field found exactly.
    const typo = search(searchIndex([{ title: 'Forgge' }, { title: 'Forge' }]), 'forge');
    assert.deepEqual([typo.get(0), typo.get(1)], [{ rank: RANKS.title, typos: 1 }, { rank: RANKS.titleStart, typos: 0 }]);
  });

  it('counts one edit as a changed, added, removed or swapped letter', () => {
    const cases = [['abc', 'abc', true], ['abc', 'abd', true], ['abc', 'ab', true], ['abc', 'abcd', true], ['abc', 'bac', true],
      ['abc', 'acb', true], ['abc', 'cba', false], ['abc', 'a', false], ['', 'a', true], ['abcd', 'abdc', true], ['abcd', 'badc', false]];
    for (const [a, b, near] of cases) assert.equal(withinOneEdit(a, b), near, `${a} ${b}`);
    assert.deepEqual([wordMatch('lum', 'lumiere'), wordMatch('lumeire', 'lumiere'), wordMatch('lumxx', 'lumiere')], [0, 1, null]);
  });
});

describe('addresses', () => {
  it('give each page its address, and read it back', () => {
    // [page, args, address]
    const cases = [
      ['home', {}, '#/'],
      ['catalog', {}, '#/catalogue'],
      ['catalog', { recherche: 'épée du', genre: 'RPG', tri: 'az', favoris: true }, '#/catalogue?recherche=%C3%A9p%C3%A9e+du&genre=RPG&tri=az&favoris=1'],
      ['library', {}, '#/bibliotheque'],
      ['game', { slug: 'lumiere-des-abysses' }, '#/jeu/lumiere-des-abysses'],
      ['studio', { id: '6f1c' }, '#/studio/6f1c'],
      ['studios', {}, '#/studios'],
      ['auth', {}, '#/connexion'],
      ['auth', { view: 'mot-de-passe-oublie', retour: '/jeu/a?b=c' }, '#/connexion/mot-de-passe-oublie?retour=%2Fjeu%2Fa%3Fb%3Dc'],
      ['privacy', {}, '#/confidentialite'],
      ['dashboard', {}, '#/espace'],
      ['project', { id: 'a1b2' }, '#/espace/a1b2'],
      ['create', {}, '#/publier'],
      ['create', { id: 'a1b2' }, '#/publier/a1b2'],
      ['account', {}, '#/compte'],
      ['admin', {}, '#/administration'],
      ['adminReview', { id: '42' }, '#/administration/42'],
      ['adminReview', { release: '9b' }, '#/administration?release=9b'],
    ];
    for (const [page, args, address] of cases) {
      assert.equal(addressOf(page, args), address, page);
      const expected = Object.fromEntries(Object.entries(args).map(([k, v]) => [k, v === true ? '1' : v]));
      assert.deepEqual(routeOf(address), { page, args: expected }, address);
    }
    // A game without slug is named by its id; a slash in an item stays inside it.
    assert.equal(addressOf('game', { slug: '', id: 7 }), '#/jeu/7');
    assert.deepEqual(routeOf(addressOf('studio', { id: 'a/b' })), { page: 'studio', args: { id: 'a/b' } });
    assert.throws(() => addressOf('game', {}));
  });

  it('are only those of the page: anything else reads as no address', () => {
    for (const hash of ['', '#', '#contenu', '#access_token=abc&type=recovery', '#/inconnu', '#/jeu', '#/catalogue/x',
      '#/jeu/a/b', '#/jeu/%E0', '#//jeu', null]) {
      assert.equal(routeOf(hash), null, String(hash));
    }
    assert.deepEqual(routeOf('#/catalogue/'), { page: 'catalog', args: {} });
    assert.deepEqual(routeOf('#/?x=1'), { page: 'home', args: { x: '1' } });
  });
});
