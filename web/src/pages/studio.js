// A studio's page: its public profile from `public_studios` and its approved games.
import { publishedText, studioName } from '../lib/catalog-view.js';
import { card } from '../parts/card.js';
import { STUDIO_COLUMNS, gameWithMedia } from '../parts/columns.js';
import { placeholderCards, unavailable } from '../parts/states.js';
import { readAll } from '../session/read-all.js';
import { isUnreachable } from '../session/connection.js';
import { db } from '../session/client.js';
import { $, el, empty, webLink } from '../shell/dom.js';
import { openAddress } from '../shell/navigation.js';
import { toast } from '../shell/toast.js';

// The studio's public row, or null; `unreachable` when the service could not be reached.
async function readStudio(id) {
  try {
    const { data, error } = await db.from('public_studios').select(STUDIO_COLUMNS).eq('id', id).limit(1).maybeSingle();
    return { studio: error ? null : data, unreachable: isUnreachable(error) };
  } catch {
    return { studio: null, unreachable: false };
  }
}

// Shown while a studio named by an address is read.
function placeholder() {
  $('studioContent').replaceChildren(
    el('div', { className: 'panel placeholder', attributes: { 'aria-hidden': 'true' } }, [
      el('div', { className: 'bar title' }), el('div', { className: 'bar' }), el('div', { className: 'bar short' }),
    ]),
    el('div', { className: 'grid section', attributes: { 'aria-busy': 'true' } }, placeholderCards(4)),
  );
}

// Fills the page with the studio of the account `id`. Asked by its address, the page says in
// itself why there is nothing to show; asked by a click, the page shown stays, with the reason.
async function openStudio({ id }, { fromAddress = false } = {}) {
  const refuse = (text) => {
    if (!fromAddress) {
      toast(text);
      return false;
    }
    $('studioContent').replaceChildren(el('h1', { className: 'h1', text: 'Studio introuvable.' }),
      el('div', { className: 'empty' }, [el('p', { text }),
        el('a', { className: 'btn ghost small', text: 'Tous les studios', attributes: { href: '#/studios' } })]));
    return true;
  };
  if (id === undefined || id === null || id === '') return refuse('Profil studio indisponible.');
  if (fromAddress) placeholder();
  const { studio, unreachable } = await readStudio(id);
  if (!studio && unreachable && fromAddress) {
    $('studioContent').replaceChildren(unavailable('Ce studio n’a pas pu être chargé : le service est injoignable pour le moment.',
      () => openAddress(location.hash, { replace: true })));
    return true;
  }
  if (!studio) return refuse('Ce profil public est indisponible.');
  const { data } = await readAll(() => db.from('games').select(gameWithMedia(false)).eq('developer_id', id)
    .eq('status', 'approved').order('published_at', { ascending: false, nullsFirst: false }).order('id'));
  const games = (data ?? []).map((game) => ({
    ...game, profiles: { studio_name: studio.studio_name, display_name: studio.display_name },
  }));

  const links = [webLink('Site officiel ↗', studio.website_url), webLink('Communauté ↗', studio.discord_url)].filter(Boolean);
  $('studioContent').replaceChildren(
    el('div', { className: 'panel' }, [
      el('h1', { className: 'h1', text: studioName(studio) }),
      el('p', { className: 'sub', text: studio.bio || 'Présentation à venir.' }),
      el('p', { className: 'muted', text: `${studio.country || ''} · ${publishedText(studio)}` }),
      ...links,
    ]),
    el('div', { className: 'grid section' }, games.length ? games.map((game) => card(game)) : [empty('Aucun jeu publié pour le moment.')]),
  );
  return true;
}

export default {
  page: 'studio',
  open: openStudio,
};
