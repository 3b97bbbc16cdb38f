// A studio's page: its public profile from `public_studios` and its approved games.
import { publishedText, studioName } from '../lib/catalog-view.js';
import { card } from '../parts/card.js';
import { STUDIO_COLUMNS, gameWithMedia } from '../parts/columns.js';
import { readAll } from '../session/read-all.js';
import { db } from '../session/client.js';
import { $, el, empty, webLink } from '../shell/dom.js';
import { toast } from '../shell/toast.js';

async function readStudio(id) {
  try {
    const { data, error } = await db.from('public_studios').select(STUDIO_COLUMNS).eq('id', id).limit(1).maybeSingle();
    return error ? null : data;
  } catch {
    return null;
  }
}

// Fills the page with the studio of the account `id`.
async function openStudio({ id }) {
  if (id === undefined || id === null || id === '') {
    toast('Profil studio indisponible.');
    return false;
  }
  const studio = await readStudio(id);
  if (!studio) {
    toast('Ce profil public est indisponible.');
    return false;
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
  return true;
}

export default {
  page: 'studio',
  open: openStudio,
};
