// The studio directory and the studio pages, read from `public_studios`.
import { readAll } from '../session/read-all.js';
import { db } from '../session/client.js';
import { $, el, empty, webLink } from '../shell/dom.js';
import { go } from '../shell/navigation.js';
import { toast } from '../shell/toast.js';
import { card } from './card.js';
import { STUDIO_COLUMNS, gameWithMedia } from './columns.js';

const studioName = (studio) => studio.studio_name || studio.display_name || 'Studio indépendant';
const publishedText = (studio) => `${studio.published_games ?? 0} jeu(x) publié(s)`;

function directoryEntry(studio) {
  const entry = el('button', { className: 'studio-card', attributes: { type: 'button' } }, [
    el('h3', { text: studioName(studio) }),
    el('p', { className: 'sub', text: studio.bio || 'Studio indépendant présent sur Kivora.' }),
    el('span', { className: 'pill', text: publishedText(studio) }),
  ]);
  entry.addEventListener('click', () => openStudio(studio.id));
  return entry;
}

export async function loadStudios() {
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

async function readStudio(id) {
  try {
    const { data, error } = await db.from('public_studios').select(STUDIO_COLUMNS).eq('id', id).limit(1).maybeSingle();
    return error ? null : data;
  } catch {
    return null;
  }
}

export async function openStudio(id) {
  if (id === undefined || id === null || id === '') {
    toast('Profil studio indisponible.');
    return;
  }
  const studio = await readStudio(id);
  if (!studio) {
    toast('Ce profil public est indisponible.');
    return;
  }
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
  go('studio');
}

export default {
  page: 'studios',
  load: loadStudios,
};
