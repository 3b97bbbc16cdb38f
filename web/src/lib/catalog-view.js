// What the catalogue, the home page, the game page and the studio pages show, free of the DOM:
// the favourites' stored form, filters, sorts, counts and the texts built from a game or studio
// record.

// The stored favourites (the text under `kivora_favorites_v1`) as a list of ids written as text.
// Anything but a JSON list (missing, unreadable, null, an object, a number) is an empty list.
export function parseFavorites(stored) {
  if (typeof stored !== 'string') return [];
  let value;
  try {
    value = JSON.parse(stored);
  } catch {
    return [];
  }
  return Array.isArray(value) ? value.map((id) => String(id)) : [];
}

// The list after one toggle of `id`, and whether it was added.
export function toggledFavorites(favorites, id) {
  const key = String(id);
  if (favorites.includes(key)) return { favorites: favorites.filter((f) => f !== key), added: false };
  return { favorites: [...favorites, key], added: true };
}

const text = (value) => (value === undefined || value === null ? '' : String(value));

// The creator's name as cards and the game page show it.
export function creatorName(game) {
  return game.profiles?.studio_name || game.developer_name || game.profiles?.display_name || 'Studio indépendant';
}

// A studio's name as the directory and its page show it.
export function studioName(studio) {
  return studio.studio_name || studio.display_name || 'Studio indépendant';
}

// "N jeu" for zero and one, "N jeux" above, followed by `word` agreed the same way.
export function countOf(count, word) {
  const plural = count > 1;
  return `${count} jeu${plural ? 'x' : ''} ${word}${plural ? 's' : ''}`;
}

// The count of a studio's published games, as the directory and its page show it.
export function publishedText(studio) {
  return countOf(Number(studio.published_games) || 0, 'publié');
}

// "Tous", then the distinct non-empty genres in the order of their first appearance.
export function genreTabs(games) {
  const genres = ['Tous'];
  const seen = new Set();
  for (const game of games) {
    const genre = game.genre;
    if (genre && !seen.has(genre)) {
      seen.add(genre);
      genres.push(genre);
    }
  }
  return genres;
}

const publicationTime = (game) => {
  const time = Date.parse(game.published_at || game.created_at || '');
  return Number.isNaN(time) ? 0 : time;
};

const collator = new Intl.Collator('fr');

// A sorted copy of `games` for the selector's value (anything else counts as `recent`); stable.
export function sortedGames(games, sort) {
  const copy = [...games];
  switch (sort) {
    case 'az':
      return copy.sort((a, b) => collator.compare(text(a.title), text(b.title)));
    case 'za':
      return copy.sort((a, b) => collator.compare(text(b.title), text(a.title)));
    case 'featured':
      return featuredFirst(copy);
    default: {
      // Each date read once, not at every comparison; a list already newest first (as the
      // catalogue is read) is only copied.
      const times = Float64Array.from(copy, publicationTime);
      if (times.every((time, index) => index === 0 || time <= times[index - 1])) return copy;
      return Array.from(copy.keys()).sort((a, b) => times[b] - times[a] || a - b).map((index) => copy[index]);
    }
  }
}

// Featured games first; inside each group the given order.
export function featuredFirst(games) {
  return [...games.filter((g) => g.featured), ...games.filter((g) => !g.featured)];
}

// "N jeu affiché" for zero and one, "N jeux affichés" above.
export function countText(count) {
  return countOf(count, 'affiché');
}

const sortOrder = (row) => Number(row?.sort_order) || 0;

// The rows in ascending `sort_order` (absent counts as 0), ties in the given order.
export function bySortOrder(rows) {
  return (Array.isArray(rows) ? rows : []).filter((row) => row && typeof row === 'object')
    .sort((a, b) => sortOrder(a) - sortOrder(b));
}

// What the home page shows: the featured games (four at most; fewer when fewer are featured),
// the first four of the list, and the trailer of the first game (featured first) that has a video.
export function homeSelection(games) {
  const ordered = featuredFirst(games);
  const withVideo = ordered.find((g) => Array.isArray(g.game_videos) && g.game_videos.length > 0);
  return {
    popular: games.filter((g) => g.featured).slice(0, 4),
    recent: games.slice(0, 4),
    spotlight: withVideo ? { game: withVideo, video: bySortOrder(withVideo.game_videos)[0] } : null,
  };
}

// The game page's platforms and age rating.
export function platformsLine(game) {
  const platforms = Array.isArray(game.platforms) ? game.platforms.join(', ') : text(game.platforms);
  return `${platforms || '—'} · ${game.age_rating || 'Tout public'}`;
}

// The information line of the game page: version, platforms and age rating.
export function detailsLine(game) {
  return `Version ${game.version || '—'} · ${platformsLine(game)}`;
}

// The languages of a game: a list joined with ", ", or a text as it is.
export function languagesText(value) {
  const list = Array.isArray(value) ? value.filter((item) => typeof item === 'string' && item.trim() !== '') : [];
  return Array.isArray(value) ? list.join(', ') : text(value).trim();
}

