// The game card, the one presentation of a game in every grid of the page.
import { creatorName } from '../lib/catalog-view.js';
import { webAddress } from '../lib/links.js';
import { trackGameEvent } from '../media/events.js';
import { gameImage, showPicture } from '../media/index.js';
import { el, webLink } from '../shell/dom.js';
import { addressOf } from '../lib/routes.js';
import { open } from '../shell/navigation.js';
import { isFavorite, paintFavoriteButton, toggleFavorite } from './favorites.js';
import { installControl, renewInstallControl } from './install.js';

// The one action of a card: install, else the public download, else the disabled button.
function cardAction(game) {
  if (typeof game.build_path === 'string' && game.build_path !== '') return installControl(game, '↓ Installer');
  const download = webLink('↓ Télécharger', game.download_url, { className: 'btn primary small', rel: 'noopener noreferrer' });
  if (download) {
    download.addEventListener('click', (event) => {
      event.stopPropagation();
      trackGameEvent(game.id, 'download');
    });
    return download;
  }
  return el('button', { className: 'btn ghost small', text: 'Build Windows indisponible', attributes: { type: 'button', disabled: true } });
}

// What a card shows of its game: a card whose game still shows the same can be shown again.
export function cardLook(game) {
  return JSON.stringify([game.title, game.genre, creatorName(game), gameImage(game, 'banner') || gameImage(game, 'cover'),
    gameImage(game, 'icon'), game.build_path || '', game.build_path ? '' : webAddress(game.download_url)]);
}

// A new card for `game`. Its handlers read `card.kivoraCard.game`, which `renewCard` updates.
export function card(game) {
  const name = game.title ?? '';
  const picture = el('img', { className: 'art', attributes: { loading: 'lazy', decoding: 'async', alt: `Visuel de ${name}` } });
  showPicture(picture, gameImage(game, 'banner') || gameImage(game, 'cover'), game.title);
  const icon = el('img', { className: 'game-icon', attributes: { loading: 'lazy', alt: `Icône ${name}` } });
  showPicture(icon, gameImage(game, 'icon'), game.title);
  const favorite = el('button', { className: 'fav-btn', attributes: { type: 'button', 'data-favorite-game': String(game.id) } });
  paintFavoriteButton(favorite, isFavorite(game.id));
  const action = cardAction(game);
  // The title is the card's link: one named tab stop that opens the game, as a click anywhere
  // on the card does.
  const title = el('a', { className: 'card-title', attributes: { href: addressOf('game', { slug: game.slug, id: game.id }) } },
    [el('h3', { text: game.title })]);

  const element = el('article', { className: 'card' }, [
    el('div', { className: 'artwrap' }, [picture, icon, favorite]),
    el('div', { className: 'cardbody' }, [
      el('div', { className: 'kicker', text: game.genre || 'Indépendant' }),
      title,
      el('div', { className: 'muted', text: creatorName(game) }),
      el('div', { className: 'cardfoot' }, [el('span', { className: 'free', text: 'GRATUIT' }), el('span', { className: 'card-link', text: 'Voir le jeu →', attributes: { 'aria-hidden': 'true' } })]),
      el('div', { className: 'card-actions' }, [action]),
    ]),
  ]);
  element.kivoraCard = { game, favorite, action, title };
  favorite.addEventListener('click', (event) => {
    event.stopPropagation();
    toggleFavorite(element.kivoraCard.game.id);
  });
  element.addEventListener('click', (event) => {
    // The title link opens the game itself (through the page's links), with or without a modifier.
    if (event.target.closest('a')) return;
    const { game: shown } = element.kivoraCard;
    open('game', { slug: shown.slug, id: shown.id });
  });
  return element;
}

// Shows a card again for `game` (whose look is unchanged): the current record, the favourite
// state of `favourites` (ids as text) and the install button's own text.
export function renewCard(element, game, favourites) {
  const parts = element.kivoraCard;
  parts.game = game;
  const address = addressOf('game', { slug: game.slug, id: game.id });
  if (parts.title.getAttribute('href') !== address) parts.title.setAttribute('href', address);
  const favourite = favourites.has(String(game.id));
  if (parts.favorite.kivoraFavorite !== favourite) paintFavoriteButton(parts.favorite, favourite);
  if (parts.action.classList.contains('install-control')) renewInstallControl(parts.action, game);
}
