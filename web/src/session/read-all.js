// Lists read whole. A hosted backend answers at most 1,000 rows a request by default, so a list is
// read page by page, in an order that ends with a unique column, until a page comes back short.
import { errorText } from '../lib/text.js';

export const PAGE_ROWS = 1000;
// Ids per request of an `in` filter, so that the address stays well under the servers' limits.
const IDS_PER_REQUEST = 100;

// Every row of the query that `query()` builds afresh for each page; { data, error } as the client
// answers, with the first error met.
export async function readAll(query) {
  const rows = [];
  try {
    for (let from = 0; ; from += PAGE_ROWS) {
      const { data, error } = await query().range(from, from + PAGE_ROWS - 1);
      if (error) return { data: null, error };
      const page = Array.isArray(data) ? data : [];
      for (const row of page) rows.push(row);
      if (page.length < PAGE_ROWS) return { data: rows, error: null };
    }
  } catch (failure) {
    return { data: null, error: { message: errorText(failure) } };
  }
}

// Every row of `query(ids)` for the given ids, asked for a hundred ids at a time.
export async function readAllIn(ids, query) {
  const rows = [];
  for (let start = 0; start < ids.length; start += IDS_PER_REQUEST) {
    const part = ids.slice(start, start + IDS_PER_REQUEST);
    const { data, error } = await readAll(() => query(part));
    if (error) return { data: null, error };
    for (const row of data) rows.push(row);
  }
  return { data: rows, error: null };
}
