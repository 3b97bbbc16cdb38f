// Which rows of a long grid to keep in the document: those within `margin` pixels of the
// viewport. `top` is the grid's top edge relative to the viewport (negative once scrolled past),
// `stride` a row's height plus the gap between rows. Answers rows [first, last), at least one.
export function rowWindow({ rows, stride, top, viewHeight, margin }) {
  if (rows <= 0) return { first: 0, last: 0 };
  const first = Math.min(rows - 1, Math.max(0, Math.floor((-top - margin) / stride)));
  const last = Math.min(rows, Math.max(first + 1, Math.ceil((viewHeight - top + margin) / stride)));
  return { first, last };
}
