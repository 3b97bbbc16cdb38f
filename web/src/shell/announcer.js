// What screen readers are told without the focus moving: page changes, install progress. One
// polite live region, out of sight.
import { $ } from './dom.js';

let pending = 0;

// Says `text`. The region is emptied first and filled a frame later, so that the same text said
// twice is said twice.
export function announce(text) {
  const region = $('announcer');
  if (!region) return;
  region.textContent = '';
  const turn = ++pending;
  requestAnimationFrame(() => {
    if (turn === pending) region.textContent = String(text ?? '');
  });
}
