// The favourites: game ids kept as text in this device's local storage.
import { parseFavorites, toggledFavorites } from '../lib/catalog-view.js';
import { toast } from '../shell/toast.js';

const KEY = 'kivora_favorites_v1';
const renderers = [];

export function getFavorites() {
  try {
    return parseFavorites(window.localStorage.getItem(KEY));
  } catch {
    return [];
  }
}

export function isFavorite(id) {
  return getFavorites().includes(String(id));
}

// `render` runs after each change of the favourites (the catalogue and home page rebuild).
export function whenFavoritesChange(render) {
  renderers.push(render);
}

// Shows the favourite state on a card's favourite button.
export function paintFavoriteButton(button, favourite) {
  button.classList.toggle('active', favourite);
  const label = favourite ? 'Retirer des favoris' : 'Ajouter aux favoris';
  button.title = label;
  button.setAttribute('aria-label', label);
  button.textContent = favourite ? '◆' : '◇';
  button.kivoraFavorite = favourite;
}

// Adds or removes `id`, rebuilds what shows the favourites and says what changed. Card buttons
// that no rebuilding reaches (a studio page's) show the new state too. When the device refuses to
// keep the list (storage full, or turned off), nothing changes and the user is told; answers
// whether the game is now a favourite.
export function toggleFavorite(id) {
  const before = getFavorites();
  const { favorites, added } = toggledFavorites(before, id);
  try {
    window.localStorage.setItem(KEY, JSON.stringify(favorites));
  } catch (failure) {
    console.warn(failure);
    toast('Impossible d’enregistrer vos favoris sur cet appareil : rien n’a été modifié.');
    return before.includes(String(id));
  }
  for (const render of renderers) render();
  for (const button of document.querySelectorAll(`.fav-btn[data-favorite-game="${CSS.escape(String(id))}"]`)) {
    paintFavoriteButton(button, added);
  }
  toast(added ? 'Ajouté à vos favoris.' : 'Retiré des favoris.');
  return added;
}
