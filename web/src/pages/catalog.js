// The catalogue and the home page: the approved games loaded into `state.games`, the genre tabs,
// search, sorts and favourites filter, the home grids and the video spotlight.
import { countText, genreTabs, homeSelection, searchQuery, searchableText, sortedGames } from '../lib/catalog-view.js';
import { url } from '../media/index.js';
import { card, cardLook, renewCard } from '../parts/card.js';
import { GAME_COLUMNS, IMAGE_COLUMNS, VIDEO_COLUMNS, gameWithMedia } from '../parts/columns.js';
import { getFavorites, whenFavoritesChange } from '../parts/favorites.js';
import { windowedGrid } from '../parts/grid-window.js';
import { readAll, readAllIn } from '../session/read-all.js';
import { db } from '../session/client.js';
import { $, el, empty } from '../shell/dom.js';
import { open } from '../shell/navigation.js';
import { toast } from '../shell/toast.js';
import { state } from '../state.js';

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

async function loadCatalog() {
  // The home page shows the newest games while the rest of a long catalogue is read.
  const withRelations = await readAll(() => db.from('games').select(gameWithMedia(true)).eq('status', 'approved')
    .order('published_at', { ascending: false, nullsFirst: false }).order('id'), { firstPage: renderHome });
  let games = withRelations.data;
  if (withRelations.error) {
    console.warn('Chargement catalogue avec relations indisponible, essai simple :', withRelations.error);
    const simple = await readAll(() => db.from('games').select(GAME_COLUMNS).eq('status', 'approved')
      .order('created_at', { ascending: false }).order('id'));
    if (simple.error) {
      console.error(simple.error);
      toast('Impossible de charger le catalogue. Vérifiez les règles de lecture Supabase.');
      return;
    }
    games = simple.data;
    if (games.length > 0) await attachRelations(games);
  }
  state.games = games ?? [];
  renderCatalog();
  renderHome();
}

// What does not change between renderings of the same list: its tabs, its sorted orders and each
// game's searchable text. A new list (a reload) starts afresh.
let derived = { games: null, tabs: [], sorted: new Map(), text: new Map() };
function derivedOf(games) {
  if (derived.games !== games) derived = { games, tabs: genreTabs(games), sorted: new Map(), text: new Map() };
  return derived;
}

function sortedFor(games, sort) {
  const known = derivedOf(games);
  if (!known.sorted.has(sort)) known.sorted.set(sort, sortedGames(games, sort));
  return known.sorted.get(sort);
}

function searchableOf(game) {
  const known = derivedOf(state.games);
  let text = known.text.get(game);
  if (text === undefined) {
    text = searchableText(game);
    known.text.set(game, text);
  }
  return text;
}

// The catalogue's cards, kept by game id: a rendering shows again the card of a game whose look
// has not changed, instead of building thousands of elements on every keystroke.
const catalogCards = new Map();

function catalogCard(game, favourites) {
  const key = String(game.id);
  const kept = catalogCards.get(key);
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
  catalogCards.set(key, { game, look: undefined, element });
  return element;
}

let catalogGrid = null;
let shownFavourites = new Set();
let shownTabs = '';

// Writes `text` only when it changes: an unchanged line costs the keystroke no layout.
function setText(element, text) {
  if (element.textContent !== text) element.textContent = text;
}

function renderTabs(tabs) {
  const key = JSON.stringify([tabs, state.genre]);
  if (key === shownTabs) return;
  shownTabs = key;
  $('filters').replaceChildren(...tabs.map((genre) => {
    const tab = el('button', { className: genre === state.genre ? 'tab active' : 'tab', text: genre, attributes: { type: 'button' } });
    tab.addEventListener('click', () => {
      state.genre = genre;
      renderCatalog();
    });
    return tab;
  }));
}

function renderCatalog() {
  const games = state.games;
  renderTabs(derivedOf(games).tabs);

  const favourites = new Set(getFavorites());
  const query = searchQuery($('search').value);
  const kept = sortedFor(games, $('catalogSort').value || 'recent').filter((game) =>
    (state.genre === 'Tous' || state.genre === game.genre) &&
    (!state.favoriteOnly || favourites.has(String(game.id))) &&
    (query === '' || searchableOf(game).includes(query)));

  catalogGrid ??= windowedGrid($('catalogGames'), document.querySelector('#catalog .catalog-tools'),
    (game) => catalogCard(game, shownFavourites));
  shownFavourites = favourites;
  if (kept.length === 0) {
    catalogGrid.clear(empty(state.favoriteOnly
      ? 'Votre liste est vide. Ajoutez des jeux avec le symbole ✧ sur leur vignette.'
      : 'Aucun jeu ne correspond à votre recherche.'));
  } else {
    catalogGrid.show(kept);
  }

  setText($('catalogCount'), countText(kept.length));
  const toggle = $('favoritesToggle');
  toggle.classList.toggle('primary', state.favoriteOnly);
  setText(toggle, state.favoriteOnly ? '✦ Favoris uniquement' : '✧ Mes favoris');
}

function spotlight({ game, video }) {
  const player = el('video', { attributes: { controls: true, preload: 'metadata', playsinline: true } });
  const source = url(video?.storage_path, 'game-videos');
  if (source) player.src = source;
  const discover = el('button', { className: 'btn primary', text: 'Découvrir le jeu →', attributes: { type: 'button' } });
  discover.addEventListener('click', () => open('game', { id: game.id }));
  return el('div', { className: 'video-feature' }, [
    player,
    el('div', {}, [
      el('span', { className: 'pill', text: 'BANDE-ANNONCE À LA UNE' }),
      el('h2', { text: game.title }),
      el('p', { className: 'sub', text: video?.title || game.tagline || 'Découvrez le jeu en vidéo.' }),
      discover,
    ]),
  ]);
}

// `games`: the catalogue, or its newest games while the rest is read.
function renderHome(games = state.games) {
  const { popular, recent, spotlight: chosen } = homeSelection(games);
  $('popularGames').replaceChildren(...(popular.length
    ? popular.map(card)
    : [empty('Les jeux mis en avant apparaîtront ici après validation.')]));
  $('homeGames').replaceChildren(...(recent.length
    ? recent.map(card)
    : [empty('Le catalogue se remplit bientôt. Les jeux approuvés apparaîtront ici.')]));
  $('homeSpotlight').replaceChildren(...(chosen ? [spotlight(chosen)] : []));
}

function onSearchInput() {
  if (!$('catalog').classList.contains('active')) open('catalog');
  renderCatalog();
}

export default {
  page: 'catalog',
  load: loadCatalog,
  attach() {
    $('search').addEventListener('input', onSearchInput);
    $('catalogSort').addEventListener('change', () => renderCatalog());
    $('favoritesToggle').addEventListener('click', () => {
      state.favoriteOnly = !state.favoriteOnly;
      renderCatalog();
    });
    whenFavoritesChange(() => {
      renderCatalog();
      renderHome();
    });
  },
};
