// The catalogue's search, free of the DOM: texts folded so that French titles are found as people
// type them (case, accents, ligatures, apostrophes), every word of the query found in any order,
// one typo forgiven in words of five letters or more, and the games ranked by where the words
// were found.

// Where a word was found, best first. A title that starts with the whole query ranks above all.
export const RANKS = { titleStart: 0, title: 1, studio: 2, genre: 3, description: 4 };

const TYPO_FROM = 5;

// Lower case, without accents, ligatures written out, typographic apostrophes straight.
export function fold(value) {
  if (value === undefined || value === null) return '';
  return String(value)
    .replace(/[’‘ʼ`´]/g, "'")
    .normalize('NFKD')
    .replace(/\p{M}+/gu, '')
    .toLowerCase()
    .replace(/œ/g, 'oe')
    .replace(/æ/g, 'ae')
    .replace(/ß/g, 'ss');
}

// The folded words of a text: letters and digits, split at everything else (spaces, apostrophes,
// hyphens, punctuation).
export function words(value) {
  return fold(value).split(/[^\p{L}\p{N}]+/u).filter(Boolean);
}

// The folded text with its words separated by single spaces, as a title's start is compared.
const spaced = (value) => words(value).join(' ');

// Whether `a` and `b` differ by at most one edit: a letter changed, added, removed, or two
// neighbours swapped.
export function withinOneEdit(a, b) {
  if (a === b) return true;
  const [short, long] = a.length <= b.length ? [a, b] : [b, a];
  if (long.length - short.length > 1) return false;
  let i = 0;
  while (i < short.length && short[i] === long[i]) i += 1;
  if (short.length === long.length) {
    if (short.slice(i + 1) === long.slice(i + 1)) return true;
    return short[i] === long[i + 1] && short[i + 1] === long[i] && short.slice(i + 2) === long.slice(i + 2);
  }
  return short.slice(i) === long.slice(i + 1);
}

// How a query word matches a text's word: 0 when the text's word starts with it, 1 when it does
// with one typo (query words of five letters or more), null otherwise.
export function wordMatch(query, word) {
  if (word.startsWith(query)) return 0;
  if (query.length < TYPO_FROM || word.length < query.length - 1) return null;
  for (let length = query.length - 1; length <= Math.min(word.length, query.length + 1); length += 1) {
    if (withinOneEdit(query, word.slice(0, length))) return 1;
  }
  return null;
}

// The searchable fields of a game: its title, its studio (the profile's studio and display
// names), its genre and its description (tagline and description).
function fields(game) {
  return [
    [RANKS.title, [game.title]],
    [RANKS.studio, [game.profiles?.studio_name, game.profiles?.display_name]],
    [RANKS.genre, [game.genre]],
    [RANKS.description, [game.tagline, game.description]],
  ];
}

// An index of `games` for `search`: each distinct word, in order, with where it occurs (the
// game's position in `games` and the field's rank), and each game's folded title.
export function searchIndex(games) {
  const postings = new Map();
  const titles = [];
  games.forEach((game, position) => {
    titles.push(spaced(game.title));
    for (const [rank, texts] of fields(game)) {
      for (const word of new Set(texts.flatMap(words))) {
        if (!postings.has(word)) postings.set(word, []);
        const list = postings.get(word);
        const last = list[list.length - 1];
        // A word in several fields of one game keeps its best: fields come best first.
        if (!last || last.position !== position) list.push({ position, rank });
      }
    }
  });
  const vocabulary = [...postings.keys()].sort();
  return { vocabulary, postings, titles, size: games.length };
}

// The first index of `sorted` whose value is not below `value`.
function lowerBound(sorted, value) {
  let low = 0;
  let high = sorted.length;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (sorted[middle] < value) low = middle + 1;
    else high = middle;
  }
  return low;
}

// For one query word: game position → { rank, typos } of its best match.
function matchesOf(index, query) {
  const found = new Map();
  const note = (word, typos) => {
    for (const { position, rank } of index.postings.get(word)) {
      const best = found.get(position);
      if (!best || rank < best.rank || (rank === best.rank && typos < best.typos)) found.set(position, { rank, typos });
    }
  };
  // Words that start with the query lie together in the sorted vocabulary.
  for (let i = lowerBound(index.vocabulary, query); i < index.vocabulary.length && index.vocabulary[i].startsWith(query); i += 1) {
    note(index.vocabulary[i], 0);
  }
  if (query.length >= TYPO_FROM) {
    for (const word of index.vocabulary) {
      if (!word.startsWith(query) && wordMatch(query, word) === 1) note(word, 1);
    }
  }
  return found;
}

// The games that `query` finds: a Map from position in the indexed list to { rank, typos }, where
// `rank` is that of the worst field a query word needed (or `titleStart`), and `typos` how many
// query words matched only with a typo. An empty query answers null: every game is kept.
export function search(index, query) {
  const queryWords = [...new Set(words(query))];
  if (queryWords.length === 0) return null;
  let kept = null;
  for (const word of queryWords) {
    const found = matchesOf(index, word);
    const next = new Map();
    for (const [position, match] of found) {
      if (kept && !kept.has(position)) continue;
      const before = kept?.get(position) ?? { rank: 0, typos: 0 };
      next.set(position, { rank: Math.max(before.rank, match.rank), typos: before.typos + match.typos });
    }
    kept = next;
    if (kept.size === 0) break;
  }
  const start = spaced(query);
  for (const [position, match] of kept) {
    if (match.typos === 0 && index.titles[position].startsWith(start)) match.rank = RANKS.titleStart;
  }
  return kept;
}

// Orders found games by rank, then typos; otherwise the given order (the sort chosen) stays.
export function byRelevance(found, positionOf) {
  return (a, b) => {
    const x = found.get(positionOf(a));
    const y = found.get(positionOf(b));
    return x.rank - y.rank || x.typos - y.typos;
  };
}
