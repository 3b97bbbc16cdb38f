// The studio directory, read from `public_studios`; each entry opens its studio's page.
import { publishedText, studioName } from '../lib/catalog-view.js';
import { STUDIO_COLUMNS } from '../parts/columns.js';
import { placeholderCards, unavailable } from '../parts/states.js';
import { isUnreachable } from '../session/connection.js';
import { readAll } from '../session/read-all.js';
import { db } from '../session/client.js';
import { $, el, empty } from '../shell/dom.js';
import { open } from '../shell/navigation.js';
import { toast } from '../shell/toast.js';

function directoryEntry(studio) {
  const entry = el('button', { className: 'studio-card', attributes: { type: 'button' } }, [
    el('h3', { text: studioName(studio) }),
    el('p', { className: 'sub', text: studio.bio || 'Studio indépendant présent sur Kivora.' }),
    el('span', { className: 'pill', text: publishedText(studio) }),
  ]);
  entry.addEventListener('click', () => open('studio', { id: studio.id }));
  return entry;
}

let loaded = false;

async function loadStudios() {
  const grid = $('studioGrid');
  if (!loaded) grid.replaceChildren(...placeholderCards(3));
  const { data, error } = await readAll(() => db.from('public_studios').select(STUDIO_COLUMNS)
    .order('published_games', { ascending: false }).order('id'));
  if (error) {
    // A directory never shown says plainly why; one shown stays, with the reason.
    if (!loaded && isUnreachable(error)) {
      grid.replaceChildren(unavailable('Les studios n’ont pas pu être chargés : le service est injoignable pour le moment.', loadStudios));
    } else {
      if (!loaded) grid.replaceChildren();
      toast(`Impossible de charger les studios : ${error.message}`);
    }
    return;
  }
  loaded = true;
  grid.replaceChildren(...(data.length
    ? data.map(directoryEntry)
    : [empty('Les pages de studios apparaîtront dès qu’un jeu sera publié.')]));
}

export default {
  page: 'studios',
  load: loadStudios,
};
