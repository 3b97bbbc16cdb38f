// The one notification box: a new text replaces the shown one and restarts the delay.
import { $ } from './dom.js';

const SHOWN_FOR_MS = 4500;
let hideTimer = null;

export function toast(text) {
  const box = $('toast');
  box.textContent = String(text ?? '');
  box.classList.remove('hidden');
  clearTimeout(hideTimer);
  hideTimer = setTimeout(() => box.classList.add('hidden'), SHOWN_FOR_MS);
}
