// The studio directory, read from `public_studios`; each entry opens its studio's page.
import { publishedText, studioName } from '../lib/catalog-view.js';
import { STUDIO_COLUMNS } from '../parts/columns.js';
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

async function loadStudios() {
  const { data, error } = await readAll(() => db.from('public_studios').select(STUDIO_COLUMNS)
    .order('published_games', { ascending: false }).order('id'));
  if (error) {
    toast(`Impossible de charger les studios : ${error.message}`);
    return;
  }
  $('studioGrid').replaceChildren(...(data.length
    ? data.map(directoryEntry)
    : [empty('Les pages de studios apparaîtront dès qu’un jeu sera publié.')]));
}

export default {
  page: 'studios',
  load: loadStudios,
};
