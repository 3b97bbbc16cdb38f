// Reads every row of a query, page by page: the service answers at most a bounded number of rows
// per request (1000 on the hosted defaults), and counts built from a cut answer would be wrong.
const PAGE_ROWS = 1000;

// `query()` makes a fresh query builder; answers { data: all rows, error }.
export async function readAll(query) {
  const rows = [];
  for (let from = 0; ; from += PAGE_ROWS) {
    const { data, error } = await query().range(from, from + PAGE_ROWS - 1);
    if (error) return { data: null, error };
    rows.push(...(data ?? []));
    if (!data || data.length < PAGE_ROWS) return { data: rows, error: null };
  }
}
