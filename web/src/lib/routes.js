// Each page's address, free of the DOM: hash addresses ("#/jeu/lumiere-des-abysses"), so that a
// page can be linked, kept through a reload and reached again with Back and Forward. An address
// names a page and, for some, one item (a game's slug, a studio's or a submission's id, a view of
// the sign-in page) and a few more values in its query (the catalogue's filters, where to return
// after signing in).

// Page → its path, and the argument that names its item, if any.
const ROUTES = {
  home: { path: '' },
  catalog: { path: 'catalogue' },
  library: { path: 'bibliotheque' },
  game: { path: 'jeu', item: 'slug' },
  auth: { path: 'connexion', item: 'view', optional: true },
  recovery: { path: 'mot-de-passe-oublie' },
  studios: { path: 'studios' },
  studio: { path: 'studio', item: 'id' },
  privacy: { path: 'confidentialite' },
  dashboard: { path: 'espace' },
  // One project of the creator by its id; its submission form opened to change it.
  project: { path: 'espace', item: 'id' },
  create: { path: 'publier', item: 'id', optional: true },
  account: { path: 'compte' },
  // A submission by its id ("#/administration/<id>"), an update of a live game by its release's
  // id ("#/administration?release=<id>"); checked before the list, which has the same path.
  adminReview: { path: 'administration', item: 'id', optional: true, orQuery: 'release' },
  admin: { path: 'administration' },
};

const text = (value) => (value === undefined || value === null ? '' : String(value));

// The address of `page` with `args`: the item in the path, the other non-empty values in the
// query, in the order given. A game is named by its slug, else by its id.
export function addressOf(page, args = {}) {
  const route = ROUTES[page];
  if (!route) throw new Error(`no address for the page ${page}`);
  const rest = { ...args };
  let path = route.path;
  if (route.item) {
    const item = page === 'game' ? text(rest.slug) || text(rest.id) : text(rest[route.item]);
    delete rest.slug;
    delete rest.id;
    delete rest[route.item];
    if (item) path += `/${encodeURIComponent(item)}`;
    else if (!route.optional) throw new Error(`the page ${page} needs its ${route.item}`);
  }
  const query = new URLSearchParams();
  for (const [name, value] of Object.entries(rest)) {
    if (value !== undefined && value !== null && value !== '' && value !== false) query.append(name, value === true ? '1' : String(value));
  }
  const search = query.toString();
  return `#/${path}${search ? `?${search}` : ''}`;
}

// The page and arguments of an address (its "#…" part, or the whole location's hash), or null
// for anything that is not one of the page's addresses (no "#/", an unknown path, an item where
// none is taken).
export function routeOf(hash) {
  const value = text(hash);
  if (!value.startsWith('#/')) return null;
  const [pathPart, queryPart = ''] = value.slice(2).split(/\?(.*)/s);
  let segments;
  try {
    segments = pathPart.split('/').filter((segment, index, all) => segment !== '' || index < all.length - 1).map(decodeURIComponent);
  } catch {
    return null;
  }
  if (segments.length === 1 && segments[0] === '') segments = [];
  const args = Object.fromEntries(new URLSearchParams(queryPart));
  if (segments.length === 0) return { page: 'home', args };
  if (segments.length > 2 || segments.some((segment) => segment === '')) return null;
  const [path, item] = segments;
  for (const [page, route] of Object.entries(ROUTES)) {
    if (route.path !== path) continue;
    if (item === undefined && route.item && (!route.optional || (route.orQuery && args[route.orQuery] === undefined))) continue;
    if (item !== undefined && !route.item) continue;
    if (item !== undefined) args[route.item] = item;
    return { page, args };
  }
  return null;
}
