// The review of one submission: everything the creator sent, and the decisions on it.
import { dateTime, listText, privateNotes, studioOf } from '../lib/games.js';
import { showPicture, url } from '../media/index.js';
import { GAME_COLUMNS, coverPicture, decide, whileDisabled } from '../parts/moderation.js';
import { db } from '../session/client.js';
import { readAll } from '../session/read-all.js';
import { $, el } from '../shell/dom.js';
import { open, reload } from '../shell/navigation.js';
import { toast } from '../shell/toast.js';

const REVIEW_COLUMNS = `${GAME_COLUMNS},game_private_notes(developer_notes)`;

const kv = (label, value) => el('div', { className: 'review-kv' }, [
  el('span', { text: label }),
  el('span', { text: value === undefined || value === null || value === '' ? 'Non renseigné' : String(value) }),
]);

const panel = (title, children) => el('div', { className: 'review-panel' }, [el('h3', { text: title }), ...children]);

function presentation(game) {
  return panel('Présentation du jeu', [
    kv('Genre', game.genre),
    kv('Version', game.version),
    kv('Plateformes', listText(game.platforms)),
    kv('Langues', listText(game.languages)),
    kv('Classification', game.age_rating),
    kv('Site web', game.website_url),
    kv('Discord', game.discord_url),
    kv('Téléchargement', game.download_url),
    kv('Nom du développeur', game.developer_name),
    kv('Créateur', game.profiles?.display_name),
    kv('Studio', game.profiles?.studio_name),
    kv('Date d’envoi', dateTime(game.created_at)),
    kv('Empreinte SHA-256 du build', game.build_sha256),
  ]);
}

function details(game) {
  const pairs = [
    ['Configuration requise', game.requirements],
    ['Commandes', game.controls],
    ['Avertissements', game.content_warnings],
    ['Notes privées développeur', privateNotes(game)],
    ['Motif du refus précédent', game.rejection_reason],
  ];
  return panel('Détails complémentaires', pairs.flatMap(([label, text]) => [
    el('b', { className: 'review-label', text: label }),
    el('p', { className: 'review-text muted', text: text || '—' }),
  ]));
}

function gallery(game) {
  const rows = Array.isArray(game.game_images) ? game.game_images : [];
  if (!rows.length) return panel('Images envoyées', [el('p', { className: 'muted', text: 'Aucun visuel enregistré.' })]);
  return panel('Images envoyées', [el('div', { className: 'review-gallery' }, rows.map((row) => {
    const picture = el('img', { attributes: { alt: row.alt_text || row.image_type || '', title: row.image_type ?? '' } });
    showPicture(picture, url(row.public_url || row.url || row.storage_path, 'game-media'), game.title);
    return picture;
  }))]);
}

function decisionPanel(game) {
  let featured = game.featured === true;
  const visibility = el('span', { text: featured ? 'À la une' : 'Non' });
  const feature = el('button', { className: 'btn ghost', text: featured ? 'Retirer de la une' : 'Mettre à la une', attributes: { type: 'button' } });
  // The value sent is the one kept: a second click cannot act before the first has answered.
  feature.addEventListener('click', async () => {
    const wanted = !featured;
    const { error } = await whileDisabled([feature], () => db.from('games').update({ featured: wanted }).eq('id', game.id));
    if (error) {
      toast(error.message);
      return;
    }
    featured = wanted;
    visibility.textContent = featured ? 'À la une' : 'Non';
    feature.textContent = featured ? 'Retirer de la une' : 'Mettre à la une';
    await reload('catalog');
    toast(featured ? 'Jeu mis à la une.' : 'Jeu retiré de la une.');
  });
  const reason = el('textarea', { className: 'field', attributes: { id: 'reviewReason', placeholder: 'Indiquez les corrections demandées en cas de refus…' } });
  const approve = el('button', { className: 'btn primary', text: '✓ Approuver et publier', attributes: { type: 'button' } });
  const refuse = el('button', { className: 'btn danger', text: 'Refuser la demande', attributes: { type: 'button' } });
  approve.addEventListener('click', () => moderateFromReview(game.id, 'approved', [approve, refuse]));
  refuse.addEventListener('click', () => moderateFromReview(game.id, 'rejected', [approve, refuse]));
  return el('div', { className: 'review-actions' }, [
    el('h3', { text: 'Décision de modération' }),
    el('p', { className: 'muted', text: 'Examinez la description, les médias et les informations du créateur avant de publier.' }),
    el('div', { className: 'review-kv' }, [el('span', { text: 'Statut actuel' }), el('span', { text: game.status || '—' })]),
    el('div', { className: 'review-kv' }, [el('span', { text: 'Visibilité accueil' }), visibility]),
    feature,
    el('label', { text: 'Motif / retour au développeur', attributes: { for: 'reviewReason' } }),
    reason,
    approve,
    refuse,
    el('p', { className: 'hint', text: 'Le refus transmet le motif au développeur. L’approbation rend la fiche visible dans le catalogue.' }),
  ]);
}

async function eventCounts(gameId) {
  const { data, error } = await readAll(() => db.from('game_events').select('event_type').eq('game_id', gameId).order('id'));
  const rows = error ? [] : data;
  return {
    views: rows.filter((row) => row.event_type === 'view').length,
    downloads: rows.filter((row) => row.event_type === 'download').length,
  };
}

// Fills the page with the submission `id`.
async function openReview({ id }) {
  const { data: game, error } = await db.from('games').select(REVIEW_COLUMNS).eq('id', id).single();
  if (error) {
    toast(error.message);
    return false;
  }
  const content = $('reviewContent');
  const studio = studioOf(game, 'Studio non renseigné');
  const hero = el('div', { className: 'review-hero' }, [
    coverPicture(game, `Couverture ${game.title}`),
    el('div', {}, [
      el('span', { className: 'pill', text: `DOSSIER ${String(game.status ?? '').toUpperCase()}` }),
      el('h2', { text: game.title }),
      el('p', { className: 'sub', text: `${game.tagline || game.short_description || 'Sans phrase d’accroche'} · ${studio}` }),
    ]),
  ]);
  const presented = presentation(game);
  const body = el('div', { className: 'review-layout' }, [
    el('div', {}, [
      presented,
      panel('Description', [el('p', { className: 'review-text', text: game.description || 'Aucune description' })]),
      details(game),
      gallery(game),
    ]),
    decisionPanel(game),
  ]);
  const counts = await eventCounts(game.id);
  presented.append(kv('Vues enregistrées', counts.views), kv('Téléchargements', counts.downloads));
  content.replaceChildren(hero, body);
  return true;
}

async function moderateFromReview(id, status, buttons = []) {
  const reason = $('reviewReason').value.trim();
  if (status === 'rejected' && !reason) {
    toast('Ajoutez un motif de refus pour aider le développeur.');
    return;
  }
  const { error } = await whileDisabled(buttons, () => decide(id, status, status === 'rejected' ? reason : null));
  if (error) {
    toast(error.message);
    return;
  }
  toast(status === 'approved' ? 'Jeu approuvé et publié !' : 'Demande refusée, motif transmis.');
  await reload('catalog');
  open('admin');
}

export default {
  page: 'adminReview',
  open: openReview,
};
