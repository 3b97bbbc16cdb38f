// The one notification box: a new text replaces the shown one and restarts the delay.
import { $, el } from './dom.js';

const SHOWN_FOR_MS = 4500;
// A notification that offers actions stays long enough to be read and acted on.
const WITH_ACTIONS_FOR_MS = 20000;
let hideTimer = null;

// Shows `text`, with a button for each of `actions` ({ label, run }) under it; a button runs its
// action and closes the notification.
export function toast(text, actions = []) {
  const box = $('toast');
  if (!actions.length) {
    box.textContent = String(text ?? '');
  } else {
    const buttons = actions.map(({ label, run }) => {
      const button = el('button', { className: 'btn ghost small', text: label, attributes: { type: 'button' } });
      button.addEventListener('click', () => {
        box.classList.add('hidden');
        run();
      });
      return button;
    });
    box.replaceChildren(el('p', { className: 'toast-text', text: String(text ?? '') }), el('div', { className: 'toast-actions' }, buttons));
  }
  box.classList.remove('hidden');
  clearTimeout(hideTimer);
  hideTimer = setTimeout(() => box.classList.add('hidden'), actions.length ? WITH_ACTIONS_FOR_MS : SHOWN_FOR_MS);
}
