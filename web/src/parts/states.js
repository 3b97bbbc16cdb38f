// What a list shows while it is read, and when it could not be read.
import { el } from '../shell/dom.js';

// `count` cards the size of the real ones, for a grid being read; hidden from screen readers,
// which hear the grid is busy instead.
export function placeholderCards(count) {
  return Array.from({ length: count }, () => el('div', { className: 'card placeholder', attributes: { 'aria-hidden': 'true' } }, [
    el('div', { className: 'artwrap' }),
    el('div', { className: 'cardbody' }, [
      el('div', { className: 'bar short' }),
      el('div', { className: 'bar title' }),
      el('div', { className: 'bar' }),
      el('div', { className: 'bar button' }),
    ]),
  ]));
}

// Marks `grid` as being read (or not) for assistive technologies.
export function busy(grid, reading) {
  if (reading) grid.setAttribute('aria-busy', 'true');
  else grid.removeAttribute('aria-busy');
}

// A plain message where a list could not be read, with "Réessayer", which runs `retry`.
export function unavailable(text, retry) {
  const button = el('button', { className: 'btn ghost small', text: 'Réessayer', attributes: { type: 'button' } });
  button.addEventListener('click', () => retry());
  return el('div', { className: 'empty unavailable' }, [el('p', { text }), button]);
}
