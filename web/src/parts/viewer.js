// The screenshot viewer: one picture at a time, full size, with its own description; the arrow
// keys and buttons move between the pictures, Escape or "Fermer" closes it and gives the focus
// back to the picture it was opened from.
import { el } from '../shell/dom.js';

let viewer = null;

function build() {
  const picture = el('img', { className: 'viewer-picture', attributes: { alt: '' } });
  const caption = el('figcaption', { className: 'viewer-caption' });
  const counter = el('span', { className: 'viewer-count' });
  const previous = el('button', { className: 'viewer-step', text: '‹', attributes: { type: 'button', 'aria-label': 'Capture précédente', title: 'Capture précédente' } });
  const next = el('button', { className: 'viewer-step', text: '›', attributes: { type: 'button', 'aria-label': 'Capture suivante', title: 'Capture suivante' } });
  const close = el('button', { className: 'btn ghost small viewer-close', text: 'Fermer', attributes: { type: 'button' } });
  const dialog = el('dialog', { className: 'viewer', attributes: { 'aria-label': 'Captures d’écran' } }, [
    el('div', { className: 'viewer-bar' }, [counter, close]),
    el('figure', { className: 'viewer-figure' }, [previous, picture, next, caption]),
  ]);
  const shown = { dialog, picture, caption, counter, previous, next, pictures: [], index: 0, opener: null };
  previous.addEventListener('click', () => step(-1));
  next.addEventListener('click', () => step(1));
  close.addEventListener('click', () => dialog.close());
  dialog.addEventListener('keydown', (event) => {
    if (event.key === 'ArrowLeft') step(-1);
    else if (event.key === 'ArrowRight') step(1);
    else return;
    event.preventDefault();
  });
  // A click on the backdrop, outside the picture and its controls, closes it too.
  dialog.addEventListener('click', (event) => {
    if (event.target === dialog) dialog.close();
  });
  dialog.addEventListener('close', () => {
    shown.opener?.focus();
    shown.opener = null;
  });
  document.body.append(dialog);
  return shown;
}

function paint() {
  const { picture, caption, counter, previous, next, pictures, index } = viewer;
  const { src, alt } = pictures[index];
  picture.src = src;
  picture.alt = alt;
  caption.textContent = alt;
  counter.textContent = `${index + 1} / ${pictures.length}`;
  previous.disabled = index === 0;
  next.disabled = index === pictures.length - 1;
}

function step(by) {
  const index = viewer.index + by;
  if (index < 0 || index >= viewer.pictures.length) return;
  viewer.index = index;
  paint();
}

// Opens the viewer on `pictures[index]` ({ src, alt } each); `opener` gets the focus back.
export function openViewer(pictures, index, opener) {
  viewer ??= build();
  Object.assign(viewer, { pictures, index, opener });
  paint();
  if (!viewer.dialog.open) viewer.dialog.showModal();
}
