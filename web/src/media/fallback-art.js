// The generated picture shown for a game without one: its initial on the Kivora gradient.
import { percentEncode } from '../lib/encoding.js';

export function fallbackArt(title = 'K') {
  const text = title === undefined || title === null || title === '' ? 'K' : String(title);
  // A whole code point, so that a title starting with an emoji keeps its first character.
  const [first = 'K'] = text.trim();
  // Characters that would break the SVG text (markup and XML-invalid controls) draw no letter.
  const letter = first.toUpperCase().replace(/[<>&\u0000-\u001f\ufffe\uffff]/g, '');
  const svg =
    '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 800 450">' +
    '<defs><linearGradient id="g" x2="1" y2="1"><stop offset="0" stop-color="#693b91"/>' +
    '<stop offset="1" stop-color="#14566a"/></linearGradient>' +
    '<radialGradient id="r"><stop offset="0" stop-color="#55e9f6" stop-opacity=".45"/>' +
    '<stop offset="1" stop-color="#55e9f6" stop-opacity="0"/></radialGradient></defs>' +
    '<rect width="800" height="450" fill="url(#g)"/><circle cx="650" cy="80" r="260" fill="url(#r)"/>' +
    '<text x="50%" y="56%" text-anchor="middle" font-family="Arial,sans-serif" font-size="190" ' +
    `font-weight="bold" fill="#ffffff" fill-opacity=".88">${letter}</text>` +
    '<text x="50%" y="88%" text-anchor="middle" font-family="Arial,sans-serif" font-size="22" ' +
    'letter-spacing="8" fill="#ffffff" fill-opacity=".7">KIVORA</text></svg>';
  return `data:image/svg+xml;charset=utf-8,${percentEncode(svg)}`;
}
