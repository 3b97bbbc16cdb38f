// The catalogue and the home page: the approved games loaded into `state.games`, the genre tabs,
// search, sorts and favourites filter, the home grids and the video spotlight.
import { countText, genreTabs, homeSelection, sortedGames } from '../lib/catalog-view.js';
import { byRelevance, search, searchIndex, words } from '../lib/search.js';
import { url } from '../media/index.js';
import { card, cardLook, renewCard } from '../parts/card.js';
import { GAME_COLUMNS, IMAGE_COLUMNS, VIDEO_COLUMNS, gameListed, gameWithMedia, listedGame } from '../parts/columns.js';
import { getFavorites, whenFavoritesChange } from '../parts/favorites.js';
import { completeGame, describeGames, isWhole, markWhole, readWhole } from '../parts/game-details.js';
import { windowedGrid } from '../parts/grid-window.js';
import { busy, placeholderCards, unavailable } from '../parts/states.js';
import { isUnreachable, serviceUnreachable } from '../session/connection.js';
import { readAll, readAllIn } from '../session/read-all.js';
import { db } from '../session/client.js';
import { announce } from '../shell/announcer.js';
import { $, el, empty } from '../shell/dom.js';
import { open, rewriteAddress } from '../shell/navigation.js';
import { toast } from '../shell/toast.js';
import { catalogueSettled, state } from '../state.js';

const SORTS = ['recent', 'az', 'za', 'featured'];
const UNREADABLE = 'Le catalogue n’a pas pu être chargé : aucun jeu n’est affiché pour le moment. Vérifiez votre connexion à Internet.';

// The relations of games read on their own, when the catalogue cannot be read with them.
async function attachRelations(games) {
  const ids = games.map((g) => g.id);
  const developers = [...new Set(games.map((g) => g.developer_id).filter((id) => id !== undefined && id !== null && id !== ''))];
  const orEmpty = ({ data, error }) => (error ? [] : data);
  const [images, profiles, videos] = await Promise.all([
    readAllIn(ids, (part) => db.from('game_images').select(IMAGE_COLUMNS).in('game_id', part).order('id')).then(orEmpty),
    readAllIn(developers, (part) => db.from('profiles').select('id,display_name,studio_name').in('id', part).order('id')).then(orEmpty),
    readAllIn(ids, (part) => db.from('game_videos').select(VIDEO_COLUMNS).in('game_id', part).order('id')).then(orEmpty),
  ]);
  try {
    const rowsByGame = (rows) => {
      const byGame = new Map();
      for (const row of rows) {
        const key = String(row.game_id);
        if (!byGame.has(key)) byGame.set(key, []);
        byGame.get(key).push(row);
      }
      return byGame;
    };
    const imagesOf = rowsByGame(images);
    const videosOf = rowsByGame(videos);
    const profileOf = new Map(profiles.map((p) => [String(p.id), p]));
    const relations = games.map((game) => ({
      game_images: imagesOf.get(String(game.id)) ?? [],
      game_videos: videosOf.get(String(game.id)) ?? [],
      profiles: profileOf.get(String(game.developer_id)) ?? null,
    }));
    games.forEach((game, index) => Object.assign(game, relations[index]));
  } catch (failure) {
    console.warn(failure);
  }
}

// Reads the approved games into `state.games` and shows them. A failed reading keeps what was
// shown; with nothing shown yet, it says so plainly, with "Réessayer". What the service's
// operator should check goes to the console only.
async function loadCatalog() {
  // The client tries a read again when the service cannot be reached, a few seconds more each
  // time; once it is known to be out of reach, the page says so without waiting ("Réessayer" and
  // the window's coming back online read again). The home page shows the newest games while the
  // rest of a long catalogue is read.
  // The newest games (the home page's) are read whole, the others with what their cards show.
  const insist = !serviceUnreachable();
  const approved = (columns) => () => db.from('games').select(columns).eq('status', 'approved')
    .order('published_at', { ascending: false, nullsFirst: false }).order('id').retry(insist);
  const withRelations = await readAll(approved(gameWithMedia(true)), {
    firstPage: renderHome, following: approved(gameListed), followingRow: listedGame,
  });
  let games = withRelations.data;
  if (withRelations.error) {
    console.warn('Chargement catalogue avec relations indisponible, essai simple :', withRelations.error);
    // The simple reading serves a service that refuses the relations, not one out of reach.
    const simple = isUnreachable(withRelations.error) ? withRelations : await readAll(() => db.from('games').select(GAME_COLUMNS)
      .eq('status', 'approved').order('created_at', { ascending: false }).order('id').retry(insist));
    if (simple.error) {
      console.error('Impossible de charger le catalogue. Vérifiez les règles de lecture Supabase.', simple.error);
      if (state.catalogue === 'loaded') {
        toast('Impossible d’actualiser le catalogue : les jeux affichés peuvent ne plus être à jour.');
      } else {
        state.catalogue = 'failed';
        renderCatalog();
        renderHome();
        announce(UNREADABLE);
      }
      catalogueSettled();
      return;
    }
    games = simple.data;
    if (games.length > 0) await attachRelations(games);
    markWhole(games);
  }
  state.games = games ?? [];
  markWhole(state.games.filter(readWhole));
  state.catalogue = 'loaded';
  renderCatalog();
  renderHome();
  catalogueSettled();
  whenIdle(() => indexFor(state.games));
}

// After the frames the browser has to paint, ahead of the visitor's first keystroke.
const whenIdle = (task) => (window.requestIdleCallback ? requestIdleCallback(task, { timeout: 2000 }) : setTimeout(task, 200));

// "Réessayer": the grids show their placeholders again while the catalogue is read.
function retry() {
  state.catalogue = 'loading';
  renderCatalog();
  renderHome();
  loadCatalog().catch((failure) => console.error(failure));
}

// What does not change between renderings of the same list: its tabs, its sorted orders, its
// search index and each game's place in it. A new list (a reload) starts afresh.
let derived = { games: null, tabs: [], sorted: new Map(), index: null, positions: null };
function derivedOf(games) {
  if (derived.games !== games) derived = { games, tabs: genreTabs(games), sorted: new Map(), index: null, positions: null };
  return derived;
}

function sortedFor(games, sort) {
  const known = derivedOf(games);
  if (!known.sorted.has(sort)) known.sorted.set(sort, sortedGames(games, sort));
  return known.sorted.get(sort);
}

function indexFor(games) {
  const known = derivedOf(games);
  known.index ??= searchIndex(games);
  return known;
}

// The taglines and descriptions of a long catalogue's games, read for the search when it is first
// used: the games found by them join the list once they are read.
function describe() {
  const games = state.games;
  describeGames(games, () => db.from('games').select('id,tagline,description').eq('status', 'approved')
    .order('published_at', { ascending: false, nullsFirst: false }).order('id')).then((added) => {
    if (!added || derived.games !== games) return;
    derived.index = null;
    derived.positions = null;
    if (words($('search').value).length > 0) renderCatalog();
  }).catch((failure) => console.error(failure));
}

// The games that the search text finds (null: every game), and each game's place in the index.
// Without words to look for, no index is needed: folding thousands of descriptions would hold
// the first showing of the catalogue, so the index is built once the page is idle.
function searchFor(games, query) {
  if (words(query).length === 0) return { found: null, positionOf: null };
  describe();
  const known = indexFor(games);
  known.positions ??= new Map(games.map((game, position) => [game, position]));
  return { found: search(known.index, query), positionOf: (game) => known.positions.get(game) };
}

// The catalogue's cards, kept by game id: a rendering shows again the card of a game whose look
// has not changed, instead of building thousands of elements on every keystroke. The home page's
// grids keep theirs the same way, so that the newest games shown while the catalogue is read stay
// as they are once it is.
const catalogCards = new Map();
const popularCards = new Map();
const recentCards = new Map();

function keptCard(cards, game, favourites) {
  const key = String(game.id);
  const kept = cards.get(key);
  if (kept && kept.game !== game) {
    // A reloaded list: the card stays when it would look the same.
    const look = cardLook(game);
    if (kept.look === undefined) kept.look = cardLook(kept.game);
    if (kept.look === look) kept.game = game;
  }
  if (kept && kept.game === game) {
    renewCard(kept.element, game, favourites);
    return kept.element;
  }
  const element = card(game);
  cards.set(key, { game, look: undefined, element });
  return element;
}

let catalogGrid = null;
let shownFavourites = new Set();
let shownTabs = '';

// Puts `children` into `parent` unless they are there already: kept cards are not moved (nor a
// playing trailer stopped) when the same games are shown again.
function showChildren(parent, children) {
  const shown = parent.children;
  if (shown.length === children.length && children.every((child, index) => shown[index] === child)) return;
  parent.replaceChildren(...children);
}

// Writes `text` only when it changes: an unchanged line costs the keystroke no layout.
function setText(element, text) {
  if (element.textContent !== text) element.textContent = text;
}

function renderTabs(tabs) {
  const key = JSON.stringify([tabs, state.genre]);
  if (key === shownTabs) return;
  shownTabs = key;
  $('filters').replaceChildren(...tabs.map((genre) => {
    const tab = el('button', {
      className: genre === state.genre ? 'tab active' : 'tab',
      text: genre,
      attributes: { type: 'button', 'aria-pressed': String(genre === state.genre) },
    });
    tab.addEventListener('click', () => {
      state.genre = genre;
      renderCatalog();
      rewriteAddress('catalog');
    });
    return tab;
  }));
}

// The grid while nothing can be shown yet: placeholders while the catalogue is read, the plain
// message once it could not be.
function renderUnloaded() {
  renderTabs(['Tous']);
  const grid = $('catalogGames');
  catalogGrid?.clear();
  busy(grid, state.catalogue === 'loading');
  grid.replaceChildren(...(state.catalogue === 'loading' ? placeholderCards(8) : [unavailable(UNREADABLE, retry)]));
  setText($('catalogCount'), state.catalogue === 'loading' ? 'Chargement du catalogue…' : 'Catalogue indisponible');
}

function renderCatalog() {
  if (state.catalogue !== 'loaded') {
    renderUnloaded();
    paintToggle();
    return;
  }
  const games = state.games;
  renderTabs(derivedOf(games).tabs);

  const favourites = new Set(getFavorites());
  const { found, positionOf } = searchFor(games, $('search').value);
  let kept = sortedFor(games, $('catalogSort').value || 'recent').filter((game) =>
    (state.genre === 'Tous' || state.genre === game.genre) &&
    (!state.favoriteOnly || favourites.has(String(game.id))) &&
    (found === null || found.has(positionOf(game))));
  // The best matches first; among equals, the chosen order.
  if (found !== null) kept = kept.sort(byRelevance(found, positionOf));

  const grid = $('catalogGames');
  busy(grid, false);
  catalogGrid ??= windowedGrid(grid, document.querySelector('#catalog .catalog-tools'),
    (game) => keptCard(catalogCards, game, shownFavourites));
  shownFavourites = favourites;
  if (kept.length === 0) {
    catalogGrid.clear(empty(state.favoriteOnly
      ? 'Votre liste est vide. Ajoutez des jeux avec le symbole ◇ sur leur vignette.'
      : 'Aucun jeu ne correspond à votre recherche.'));
  } else {
    catalogGrid.show(kept);
  }

  setText($('catalogCount'), countText(kept.length));
  paintToggle();
}

function paintToggle() {
  const toggle = $('favoritesToggle');
  toggle.classList.toggle('primary', state.favoriteOnly);
  toggle.setAttribute('aria-pressed', String(state.favoriteOnly));
  setText(toggle, state.favoriteOnly ? '◆ Favoris uniquement' : '◇ Mes favoris');
}

// The filters as the catalogue's address carries them: only those that differ from the start.
function filtersOf() {
  const sort = $('catalogSort').value;
  return {
    recherche: $('search').value.trim(),
    genre: state.genre === 'Tous' ? '' : state.genre,
    tri: sort === 'recent' ? '' : sort,
    favoris: state.favoriteOnly,
  };
}

// The catalogue opened on the filters of its address (Back, a link, a reload).
function openFilters(args) {
  $('search').value = args.recherche ?? '';
  state.genre = args.genre || 'Tous';
  $('catalogSort').value = SORTS.includes(args.tri) ? args.tri : 'recent';
  state.favoriteOnly = args.favoris === '1';
  renderCatalog();
  return true;
}

// The spotlight shown, kept while it shows the same game and video (its player with them).
let shownSpotlight = null;
// Listed games of the spotlight read whole (or tried once) for their tagline.
const completing = new WeakSet();

function spotlight({ game, video }) {
  if (shownSpotlight?.game === game && shownSpotlight.video === video) return shownSpotlight.element;
  const player = el('video', { attributes: { controls: true, preload: 'metadata', playsinline: true } });
  const source = url(video?.storage_path, 'game-videos');
  if (source) player.src = source;
  const discover = el('button', { className: 'btn primary', text: 'Découvrir le jeu →', attributes: { type: 'button' } });
  discover.addEventListener('click', () => open('game', { slug: game.slug, id: game.id }));
  const element = el('div', { className: 'video-feature' }, [
    player,
    el('div', {}, [
      el('span', { className: 'pill', text: 'BANDE-ANNONCE À LA UNE' }),
      el('h2', { text: game.title }),
      el('p', { className: 'sub', text: video?.title || game.tagline || 'Découvrez le jeu en vidéo.' }),
      discover,
    ]),
  ]);
  shownSpotlight = { game, video, element };
  return element;
}

// `newest`: the catalogue's newest games, shown while the rest of it is read.
function renderHome(newest) {
  const sections = [$('popularGames'), $('homeGames')];
  const shown = newest ? 'loaded' : state.catalogue;
  for (const grid of sections) {
    busy(grid, shown === 'loading');
    grid.parentElement.classList.toggle('hidden', shown === 'failed');
  }
  if (shown !== 'loaded') {
    if (shown === 'loading') for (const grid of sections) grid.replaceChildren(...placeholderCards(4));
    $('homeSpotlight').replaceChildren(...(shown === 'failed' ? [unavailable(UNREADABLE, retry)] : []));
    return;
  }
  const { popular, recent, spotlight: chosen } = homeSelection(newest ?? state.games);
  const favourites = new Set(getFavorites());
  showChildren($('popularGames'), popular.length
    ? popular.map((game) => keptCard(popularCards, game, favourites))
    : [empty('Les jeux mis en avant apparaîtront ici après validation.')]);
  showChildren($('homeGames'), recent.length
    ? recent.map((game) => keptCard(recentCards, game, favourites))
    : [empty('Le catalogue se remplit bientôt. Les jeux approuvés apparaîtront ici.')]);
  // A trailer without a title is shown with its game's tagline, which a listed game is read for.
  if (chosen && !chosen.video?.title && !isWhole(chosen.game) && !completing.has(chosen.game)) {
    completing.add(chosen.game);
    completeGame(chosen.game).then(() => renderHome()).catch((failure) => console.error(failure));
    return;
  }
  showChildren($('homeSpotlight'), chosen ? [spotlight(chosen)] : []);
}

function onSearchInput() {
  if (!$('catalog').classList.contains('active')) open('catalog');
  else rewriteAddress('catalog');
  renderCatalog();
}

export default {
  page: 'catalog',
  load: loadCatalog,
  open: openFilters,
  address: filtersOf,
  attach() {
    $('search').addEventListener('input', onSearchInput);
    // Whoever comes to the search field is about to use it.
    $('search').addEventListener('focus', () => {
      if (state.catalogue === 'loaded') describe();
    });
    $('catalogSort').addEventListener('change', () => {
      renderCatalog();
      rewriteAddress('catalog');
    });
    $('favoritesToggle').addEventListener('click', () => {
      state.favoriteOnly = !state.favoriteOnly;
      renderCatalog();
      rewriteAddress('catalog');
    });
    whenFavoritesChange(() => {
      renderCatalog();
      renderHome();
    });
    // Back on the network after a failed reading: read again.
    window.addEventListener('online', () => {
      if (state.catalogue !== 'loaded') retry();
    });
    renderCatalog();
    renderHome();
  },
};
