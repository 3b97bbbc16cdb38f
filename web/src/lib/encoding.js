// Text encoders shared by the page: percent-encoding that never throws, and CSS strings.

const LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g;

// The text with every lone UTF-16 surrogate replaced by U+FFFD, so that it encodes as UTF-8.
export function wellFormed(text) {
  return String(text).replace(LONE_SURROGATE, '\uFFFD');
}

// Every character but ASCII letters, digits and - _ . ! ~ * ' ( ) becomes %XX per UTF-8 byte.
export function percentEncode(text) {
  return encodeURIComponent(wellFormed(text));
}

// One path segment in percent-encoded form exactly once: decoded first when it decodes.
export function normaliseSegment(segment) {
  let decoded;
  try {
    decoded = decodeURIComponent(segment);
  } catch {
    return percentEncode(segment);
  }
  return percentEncode(decoded);
}

// A CSS string token holding `text`: quotes and backslashes escaped, line ends as escapes.
export function cssString(text) {
  const escaped = wellFormed(text)
    .replace(/\0/g, '\uFFFD')
    .replace(/["\\]/g, '\\$&')
    .replace(/[\n\r\f]/g, (c) => `\\${c.charCodeAt(0).toString(16)} `);
  return `"${escaped}"`;
}

// A CSS url() whose address stays one quoted string whatever it holds.
export function cssUrl(address) {
  return `url(${cssString(address)})`;
}
