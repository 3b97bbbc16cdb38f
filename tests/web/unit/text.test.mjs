// Small pure helpers: encoders, the link gate, slugs and error texts.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { cssString, cssUrl, normaliseSegment, percentEncode, wellFormed } from '../../../web/src/lib/encoding.js';
import { webAddress } from '../../../web/src/lib/links.js';
import { slug } from '../../../web/src/lib/slug.js';
import { errorText, initial } from '../../../web/src/lib/text.js';

describe('encoders', () => {
  it('never throw, writing lone surrogates as U+FFFD', () => {
    const cases = [
      ['a\uD800b', 'a\uFFFDb'], ['\uDC00', '\uFFFD'], ['\uD83D\uDE00', '\uD83D\uDE00'], ['\uDE00\uD83D', '\uFFFD\uFFFD'], ['plain', 'plain'],
    ];
    for (const [text, expected] of cases) assert.equal(wellFormed(text), expected, JSON.stringify(text));
    assert.equal(percentEncode('é %\uD800'), '%C3%A9%20%25%EF%BF%BD');
  });

  it('normalise a segment to encoded form exactly once', () => {
    const cases = [['a b', 'a%20b'], ['a%20b', 'a%20b'], ['a%2520b', 'a%2520b'], ['%', '%25'], ['%E9', '%25E9'], ['', '']];
    for (const [segment, expected] of cases) assert.equal(normaliseSegment(segment), expected, segment);
  });

  it('keep an address one CSS string whatever it holds', () => {
    const cases = [
      ['https://x.example/a.png', '"https://x.example/a.png"'],
      ['a") , url(evil', '"a\\") , url(evil"'],
      ['back\\slash', '"back\\\\slash"'],
      ['line\nend\r', '"line\\a end\\d "'],
    ];
    for (const [text, expected] of cases) assert.equal(cssString(text), expected, text);
    assert.equal(cssUrl('a b'), 'url("a b")');
  });
});

describe('webAddress', () => {
  const cases = [
    ['https://studio.example/jeu', 'https://studio.example/jeu'],
    ['  HTTP://Studio.Example  ', 'http://studio.example/'],
    ['http://127.0.0.1:8100/a?b=1#c', 'http://127.0.0.1:8100/a?b=1#c'],
    ['javascript:alert(1)', ''],
    ['JaVaScRiPt:alert(1)', ''],
    ['data:text/html,<b>x</b>', ''],
    ['file:///etc/passwd', ''],
    ['//studio.example/jeu', ''],
    ['studio.example', ''],
    ['https:studio.example', ''],
    ['https://', ''],
    ['mailto:a@b.c', ''],
    ['', ''],
    [null, ''],
    [42, ''],
  ];
  for (const [value, expected] of cases) {
    it(`${JSON.stringify(value)} → ${JSON.stringify(expected)}`, () => assert.equal(webAddress(value), expected));
  }
});

describe('slug', () => {
  const cases = [
    ['Élan Noir : Épisode 2', 'elan-noir-episode-2'],
    ['  Star   Miner  ', 'star-miner'],
    ['!!!', 'jeu'],
    ['', 'jeu'],
    [null, 'jeu'],
    ['Ça déchire ★ 100 %', 'ca-dechire-100'],
    ['a'.repeat(59) + ' b', `${'a'.repeat(59)}-`],
    ['x'.repeat(80), 'x'.repeat(60)],
  ];
  for (const [title, expected] of cases) it(`${JSON.stringify(title)}`, () => assert.equal(slug(title), expected));
});

describe('errorText and initial', () => {
  it('read a rejection as its text, never with an "Error: " prefix', () => {
    const cases = [
      ['Jeu non installé', 'Jeu non installé'],
      [new Error('Lancement impossible : absent'), 'Lancement impossible : absent'],
      [{ message: 'refusé' }, 'refusé'],
      [404, '404'],
    ];
    for (const [failure, expected] of cases) assert.equal(errorText(failure), expected);
  });

  it('take the first whole character in upper case', () => {
    const cases = [['élodie', 'É'], ['\u{1F47E}x', '\u{1F47E}'], ['', ''], [null, ''], [undefined, '']];
    for (const [text, expected] of cases) assert.equal(initial(text), expected, String(text));
  });
});
