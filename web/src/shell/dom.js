// Element helpers. Values from the backend, the registry or the user only ever become text.
import { cssUrl } from '../lib/encoding.js';
import { webAddress } from '../lib/links.js';

export const $ = (id) => document.getElementById(id);

// A new element: `options.className`, `options.text` (written as text), `options.attributes`
// (plain attributes; never event handlers or styles) and children appended in order.
export function el(tag, options = {}, children = []) {
  const element = document.createElement(tag);
  if (options.className) element.className = options.className;
  if (options.text !== undefined && options.text !== null) element.textContent = String(options.text);
  for (const [name, value] of Object.entries(options.attributes ?? {})) {
    if (/^on/i.test(name) || name.toLowerCase() === 'style') throw new Error(`attribute ${name} is set from script`);
    if (value !== undefined && value !== null && value !== false) element.setAttribute(name, value === true ? '' : String(value));
  }
  element.append(...children);
  return element;
}

// The empty or error state of a list.
export function empty(text) {
  return el('div', { className: 'empty', text });
}

// A link opening `address` in a new window, or null when `address` is not an http(s) address.
export function webLink(text, address, { className = 'btn ghost small', rel = 'noopener' } = {}) {
  const href = webAddress(address);
  if (!href) return null;
  return el('a', { className, text, attributes: { href, target: '_blank', rel } });
}

// Sets the element's background to `gradient` over the picture at `address`, through the CSSOM.
export function setPictureBackground(element, gradient, address) {
  element.style.backgroundImage = address ? `${gradient}, ${cssUrl(address)}` : gradient;
}
