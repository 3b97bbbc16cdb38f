// A grid of many cards that keeps in the document only the rows near the viewport; the grid's
// padding stands in for the rows above and below, so the scrollbar still spans every card and the
// browser styles, lays out and paints a few dozen cards instead of thousands. Short lists are
// placed whole.
import { rowWindow } from '../lib/grid-window.js';

const WHOLE_UP_TO = 120;
const ESTIMATED_STRIDE = 345;

// Puts `elements` into `grid` in order, moving only what changed: a narrowed search removes the
// cards that went and leaves the others where they are.
function placeInOrder(grid, elements) {
  const wanted = new Set(elements);
  for (const child of [...grid.children]) {
    if (!wanted.has(child)) child.remove();
  }
  let cursor = grid.firstElementChild;
  for (const element of elements) {
    if (element === cursor) {
      cursor = cursor.nextElementSibling;
    } else {
      grid.insertBefore(element, cursor);
    }
  }
}

// `cardOf(item)` answers the (kept) card element of an item, ready to be shown.
export function windowedGrid(grid, widthOf, cardOf) {
  let items = [];
  // A row's height plus the gap, measured once for a number of columns: rows then keep their
  // places while scrolling, whatever the heights of the rows drawn later.
  let stride = 0;
  let strideColumns = 0;
  let drawn = null; // { first, last, columns } of the rows in the document

  // The tracks of a shown grid are resolved to lengths, one per column; a hidden one gets a guess.
  const columns = () => (grid.getBoundingClientRect().width > 0
    ? Math.max(1, getComputedStyle(grid).gridTemplateColumns.split(' ').length)
    : 4);

  function wanted() {
    const count = columns();
    const rows = Math.ceil(items.length / count);
    const step = (strideColumns === count && stride) || ESTIMATED_STRIDE;
    const box = grid.getBoundingClientRect();
    // A hidden grid (another page is shown) keeps its first screens ready.
    const top = box.width > 0 ? box.top : 0;
    const view = window.innerHeight;
    return { columns: count, rows, step, ...rowWindow({ rows, stride: step, top, viewHeight: view, margin: view / 2 }) };
  }

  function draw(range = wanted()) {
    const { first, last, columns: count, rows, step } = range;
    grid.style.paddingTop = `${first * step}px`;
    grid.style.paddingBottom = `${(rows - last) * step}px`;
    placeInOrder(grid, items.slice(first * count, last * count).map(cardOf));
    drawn = { first, last, columns: count };
    // The rows drawn give the height of the others, unless the grid is hidden.
    const cards = grid.children;
    if (strideColumns !== count && last - first > 1 && cards.length > 0 && grid.getBoundingClientRect().width > 0) {
      const gap = parseFloat(getComputedStyle(grid).rowGap) || 0;
      const height = cards[cards.length - 1].getBoundingClientRect().bottom - cards[0].getBoundingClientRect().top;
      stride = Math.max(1, Math.round((height + gap) / (last - first)));
      strideColumns = count;
      if (Math.abs(stride - step) > 2) draw();
    }
  }

  function redrawIfMoved() {
    if (items.length <= WHOLE_UP_TO || grid.getBoundingClientRect().width === 0) return;
    const range = wanted();
    if (!drawn || range.first !== drawn.first || range.last !== drawn.last || range.columns !== drawn.columns) draw(range);
  }

  window.addEventListener('scroll', redrawIfMoved, { passive: true });
  window.addEventListener('resize', redrawIfMoved);
  // Shown again after another page, or narrowed: other columns, other rows. The width is watched
  // on `widthOf`, an element as wide as the grid whose size the drawing leaves alone: an observer
  // of the grid itself would see its own drawing change what it observes.
  let width = 0;
  new ResizeObserver(() => {
    const now = widthOf.getBoundingClientRect().width;
    if (now !== width) {
      width = now;
      redrawIfMoved();
    }
  }).observe(widthOf);

  return {
    // Shows `list` (all of it, from its start, as the user scrolls).
    show(list) {
      items = list;
      if (items.length <= WHOLE_UP_TO) {
        grid.style.paddingTop = '';
        grid.style.paddingBottom = '';
        drawn = null;
        placeInOrder(grid, items.map(cardOf));
        return;
      }
      draw();
    },
    // Something else took the grid's place (the empty-list message).
    clear(...children) {
      items = [];
      drawn = null;
      grid.style.paddingTop = '';
      grid.style.paddingBottom = '';
      grid.replaceChildren(...children);
    },
  };
}
