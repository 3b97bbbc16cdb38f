// The one gate for addresses that come from stored data and become links.

// The address when it is an absolute http: or https: URL (normalised), else the empty text.
export function webAddress(value) {
  if (typeof value !== 'string') return '';
  const text = value.trim();
  if (!/^https?:\/\//i.test(text)) return '';
  let parsed;
  try {
    parsed = new URL(text);
  } catch {
    return '';
  }
  if ((parsed.protocol !== 'http:' && parsed.protocol !== 'https:') || parsed.hostname === '') return '';
  return parsed.href;
}
