// Small text helpers of the page, free of the DOM.

// What a failure says: a native command rejects with a plain string, everything else has a message.
export function errorText(failure) {
  if (typeof failure === 'string') return failure;
  if (failure && typeof failure.message === 'string') return failure.message;
  return String(failure);
}

// The first character (a whole code point) in upper case, or '' for an absent or empty text.
export function initial(text) {
  if (typeof text !== 'string' || text === '') return '';
  const [first] = text;
  return first.toUpperCase();
}
