// Lists read whole. A hosted backend answers at most 1,000 rows a request by default, so a list is
// read page by page, in an order that ends with a unique column. The first page also asks how many
// rows there are; the pages after it are then asked for together, a few at a time, instead of one
// after the other. Past the counted end (rows added meanwhile), or when the backend gives no count,
// pages are read one at a time until one comes back short.
import { errorText } from '../lib/text.js';

export const PAGE_ROWS = 1000;
// The short first page of a list shown while it is read: enough for a screen of cards, and
// answered far sooner than a thousand rows.
export const FIRST_PAGE_ROWS = 100;
// Requests of one list in flight at once: the browser keeps six connections per server, and the
// page has other requests to make. Five take the 4,900 rows after a short first page together.
export const PAGES_AT_ONCE = 5;
// Ids per request of an `in` filter, so that the address stays well under the servers' limits.
const IDS_PER_REQUEST = 100;

const rowsOf = (data) => (Array.isArray(data) ? data : []);

// `task(item)` for every item, at most `limit` at once; the answers in the items' order. No new
// task starts once one has answered with an error.
async function eachAtMost(items, limit, task) {
  const answers = new Array(items.length);
  let next = 0;
  let failed = false;
  const worker = async () => {
    while (next < items.length && !failed) {
      const index = next;
      next += 1;
      answers[index] = await task(items[index]);
      if (answers[index].error) failed = true;
    }
  };
  await Promise.all(Array.from({ length: Math.min(limit, items.length) }, worker));
  return answers.slice(0, next);
}

// Every row of the query that `query()` builds afresh for each page; { data, error } as the client
// answers, with the first error met. With `firstPage`, the first request asks for a short page,
// and when more rows follow, `firstPage(rows)` is called with it while the others are read (never
// after the whole list is), so that a page can show the first rows meanwhile. With `following`,
// the pages after the first are read with the query it builds instead (the same rows, in the
// same order, fewer columns), and with `followingRow`, each of their rows is what it answers.
export async function readAll(query, { firstPage, following = query, followingRow } = {}) {
  const firstRows = firstPage ? FIRST_PAGE_ROWS : PAGE_ROWS;
  // Each page's rows are made over as it comes, while the others are still on their way.
  const page = (from) => Promise.resolve(following().range(from, from + PAGE_ROWS - 1)).then((answer) =>
    (answer.error ? answer : { ...answer, data: followingRow ? rowsOf(answer.data).map(followingRow) : rowsOf(answer.data) }));
  // Where the page after `pages` starts, and whether the last one came back full.
  const nextStart = (pages) => firstRows + (pages.length - 1) * PAGE_ROWS;
  const lastFull = (pages) => pages[pages.length - 1].length === (pages.length === 1 ? firstRows : PAGE_ROWS);
  try {
    const first = await query().setHeader('Prefer', 'count=exact').range(0, firstRows - 1);
    if (first.error) return { data: null, error: first.error };
    const pages = [rowsOf(first.data)];
    const counted = Number.isInteger(first.count) ? first.count : null;
    const starts = [];
    if (counted !== null && lastFull(pages)) {
      for (let from = firstRows; from < counted; from += PAGE_ROWS) starts.push(from);
    }
    const following = eachAtMost(starts, PAGES_AT_ONCE, page);
    let whole = false;
    if (firstPage && (starts.length > 0 || (counted === null && lastFull(pages)))) {
      // In a task of its own, so that the requests leave first.
      setTimeout(() => {
        if (whole) return;
        try {
          firstPage(pages[0]);
        } catch (failure) {
          console.warn(failure);
        }
      }, 0);
    }
    for (const answer of await following) {
      if (answer.error) return { data: null, error: answer.error };
      pages.push(answer.data);
    }
    const read = () => pages.reduce((sum, rows) => sum + rows.length, 0);
    while (lastFull(pages) && (counted === null || read() > counted)) {
      const answer = await page(nextStart(pages));
      if (answer.error) return { data: null, error: answer.error };
      pages.push(answer.data);
    }
    whole = true;
    return { data: pages.flat(), error: null };
  } catch (failure) {
    return { data: null, error: { message: errorText(failure) } };
  }
}

// Every row of `query(ids)` for the given ids, asked for a hundred ids at a time, a few requests at
// once.
export async function readAllIn(ids, query) {
  const parts = [];
  for (let start = 0; start < ids.length; start += IDS_PER_REQUEST) parts.push(ids.slice(start, start + IDS_PER_REQUEST));
  const answers = await eachAtMost(parts, PAGES_AT_ONCE, (part) => readAll(() => query(part)));
  const failed = answers.find((answer) => answer.error);
  if (failed) return { data: null, error: failed.error };
  return { data: answers.flatMap((answer) => answer.data), error: null };
}
