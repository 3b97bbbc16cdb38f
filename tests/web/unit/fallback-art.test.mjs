// The generated picture of a game without one.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { fallbackArt } from '../../../web/src/media/fallback-art.js';

const PREFIX = 'data:image/svg+xml;charset=utf-8,';
const svgOf = (address) => decodeURIComponent(address.slice(PREFIX.length));
const letterOf = (address) => /font-weight="bold"[^>]*>([^<]*)<\/text>/.exec(svgOf(address))[1];

describe('fallbackArt', () => {
  const cases = [
    ['no title', undefined, 'K'],
    ['null', null, 'K'],
    ['empty title', '', 'K'],
    ['blanks only', '   ', 'K'],
    ['a blank then a word beginning with é', ' étoile filante', 'É'],
    ['a number', 7, '7'],
    ['a title beginning with <', '<script>', ''],
    ['a title beginning with &', '&co', ''],
    ['an emoji is one character', '\u{1F47E} Invasion', '\u{1F47E}'],
    ['a lone surrogate does not throw', '\uD83D oups', '\uFFFD'],
    ['a control character draws no letter', '\u0001abc', ''],
  ];
  for (const [name, title, letter] of cases) {
    it(name, () => {
      const address = fallbackArt(title);
      assert.ok(address.startsWith(PREFIX));
      assert.equal(letterOf(address), letter);
    });
  }

  it('is one percent-encoded SVG document of the described drawing', () => {
    const address = fallbackArt('Kivora');
    const encoded = address.slice(PREFIX.length);
    assert.match(encoded, /^[A-Za-z0-9\-_.!~*'()%]+$/);
    assert.equal(svgOf(address),
      '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 800 450"><defs><linearGradient id="g" x2="1" y2="1">' +
      '<stop offset="0" stop-color="#693b91"/><stop offset="1" stop-color="#14566a"/></linearGradient>' +
      '<radialGradient id="r"><stop offset="0" stop-color="#55e9f6" stop-opacity=".45"/>' +
      '<stop offset="1" stop-color="#55e9f6" stop-opacity="0"/></radialGradient></defs>' +
      '<rect width="800" height="450" fill="url(#g)"/><circle cx="650" cy="80" r="260" fill="url(#r)"/>' +
      '<text x="50%" y="56%" text-anchor="middle" font-family="Arial,sans-serif" font-size="190" font-weight="bold" ' +
      'fill="#ffffff" fill-opacity=".88">K</text><text x="50%" y="88%" text-anchor="middle" font-family="Arial,sans-serif" ' +
      'font-size="22" letter-spacing="8" fill="#ffffff" fill-opacity=".7">KIVORA</text></svg>');
  });
});
