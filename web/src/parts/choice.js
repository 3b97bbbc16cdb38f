// A question with several answers in a modal dialog of the page, where the browser's own
// confirmation has only two: the answers are named buttons, the first one has the focus, and
// Escape or a click beside the dialog answers null ("nothing"), never one of the answers.
import { el } from '../shell/dom.js';

// Asks `question` with `answers` ([{ label, value, primary? }]); resolves with the value of the
// answer chosen, or null.
export function ask(question, answers) {
  const buttons = answers.map(({ label, primary }) =>
    el('button', { className: `btn small ${primary ? 'primary' : 'ghost'}`, text: label, attributes: { type: 'button' } }));
  const cancel = el('button', { className: 'btn small ghost', text: 'Annuler', attributes: { type: 'button' } });
  const dialog = el('dialog', { className: 'choice', attributes: { 'aria-label': question } }, [
    el('p', { className: 'choice-question', text: question }),
    el('div', { className: 'choice-answers' }, [...buttons, cancel]),
  ]);
  const opener = document.activeElement;
  return new Promise((resolve) => {
    let chosen = null;
    buttons.forEach((button, index) => button.addEventListener('click', () => {
      chosen = answers[index].value;
      dialog.close();
    }));
    cancel.addEventListener('click', () => dialog.close());
    dialog.addEventListener('click', (event) => {
      if (event.target === dialog) dialog.close();
    });
    dialog.addEventListener('close', () => {
      dialog.remove();
      if (opener instanceof HTMLElement && opener.isConnected) opener.focus();
      resolve(chosen);
    });
    document.body.append(dialog);
    dialog.showModal();
    buttons[0]?.focus();
  });
}
