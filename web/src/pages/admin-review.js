// The review of one submission (everything the creator sent, its build included) or of one update
// of a live game (its build beside the version players have), and the decisions on it.
import { dateTime, listText, moderationLabel, privateNotes, studioOf } from '../lib/games.js';
import { changesText, filesText, manifestChanges, manifestFiles, sizeText } from '../lib/releases.js';
import { webAddress } from '../lib/links.js';
import { showPicture, url } from '../media/index.js';
import {
  GAME_COLUMNS, NOT_FOUND, RELEASE_COLUMNS, RELEASE_REVIEW_COLUMNS, coverPicture, decideGame, decideRelease, feature, whileDisabled,
} from '../parts/moderation.js';
import { db } from '../session/client.js';
import { openViewer } from '../parts/viewer.js';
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

// How long the review's download address of a build stays valid, as a player's.
const DOWNLOAD_SECONDS = 3600;

function sizeWithBytes(bytes) {
  if (bytes === null || bytes === undefined) return '';
  return `${sizeText(bytes)} (${Number(bytes).toLocaleString('fr-FR')} octets)`;
}

// The lines of a release's build: what the players would install, byte for byte.
function buildLines(release, files) {
  const digest = kv('Empreinte SHA-256', release.build_sha256);
  digest.lastElementChild.classList.add('digest');
  return [
    kv('Version', release.version),
    kv('Taille', sizeWithBytes(release.build_size)),
    digest,
    kv('Fichiers', release.manifest ? filesText(files.length) : ''),
    kv('Programme lancé', release.launch_path || 'Choix automatique de Kivora'),
    kv('Date d’envoi', dateTime(release.created_at)),
  ];
}

// Every file of the archive, as the manifest lists them: path, size and, on hover, digest.
function fileList(files) {
  if (!files.length) return [];
  const items = files.map((file) => el('li', { attributes: { title: `SHA-256 ${file.sha256 ?? ''}` } }, [
    el('span', { className: 'file-path', text: file.path }),
    el('span', { className: 'muted', text: sizeText(file.size) }),
  ]));
  return [el('b', { className: 'review-label', text: 'Fichiers de l’archive' }), el('ul', { className: 'file-list', attributes: { tabindex: '0', 'aria-label': 'Fichiers de l’archive' } }, items)];
}

// The name a downloaded build is offered under: the game and its version (the service adds the
// archive's own extension).
const downloadName = (game, release) => `${game?.slug || 'build'}-${release.version}`;

// "Télécharger le build": a signed address of the stored archive, valid as long as a player's,
// asked for when the button is pressed and followed at once.
function downloadButton(game, release) {
  const button = el('button', { className: 'btn ghost small build-download', text: '↓ Télécharger le build', attributes: { type: 'button' } });
  button.addEventListener('click', async () => {
    const { data, error } = await whileDisabled([button], () => db.storage.from('game-builds')
      .createSignedUrl(release.build_path, DOWNLOAD_SECONDS, { download: downloadName(game, release) }));
    const address = webAddress(data?.signedUrl);
    if (error || !address) {
      toast(`Téléchargement impossible : ${error?.message || 'adresse indisponible'}`);
      return;
    }
    el('a', { attributes: { href: address } }).click();
  });
  return button;
}

function buildPanel(title, release, game) {
  if (!release) return panel(title, [el('p', { className: 'muted', text: 'Aucun build envoyé.' })]);
  const files = manifestFiles(release.manifest);
  const download = release.build_path ? [downloadButton(game, release)] : [];
  return panel(title, [...buildLines(release, files), ...download, ...fileList(files)]);
}

// A release with its manifest, or null.
async function readRelease(id) {
  if (!id) return null;
  const { data, error } = await db.from('game_releases').select(RELEASE_REVIEW_COLUMNS).eq('id', id).maybeSingle();
  if (error) console.warn('Version indisponible', error.message);
  return error ? null : data;
}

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

// The pictures sent, each opening large in the viewer.
function gallery(game) {
  const rows = Array.isArray(game.game_images) ? game.game_images : [];
  if (!rows.length) return panel('Images envoyées', [el('p', { className: 'muted', text: 'Aucun visuel enregistré.' })]);
  const large = rows.map((row) => ({ src: url(row.public_url || row.url || row.storage_path, 'game-media'), alt: row.alt_text || row.image_type || '' }));
  return panel('Images envoyées', [el('div', { className: 'review-gallery' }, rows.map((row, index) => {
    const picture = el('img', { attributes: { alt: row.alt_text || row.image_type || '', title: row.image_type ?? '' } });
    showPicture(picture, large[index].src, game.title);
    const opener = el('button', { className: 'review-picture', attributes: { type: 'button', 'aria-label': `Agrandir l’image ${index + 1} (${row.image_type ?? ''})` } }, [picture]);
    opener.addEventListener('click', () => openViewer(large, index, opener));
    return opener;
  }))]);
}

// The videos sent, each playable here.
function videos(game) {
  const rows = (Array.isArray(game.game_videos) ? game.game_videos : []).slice().sort((a, b) => (a.sort_order ?? 0) - (b.sort_order ?? 0));
  if (!rows.length) return panel('Vidéos envoyées', [el('p', { className: 'muted', text: 'Aucune vidéo envoyée.' })]);
  return panel('Vidéos envoyées', [el('div', { className: 'review-videos' }, rows.map((row) => el('figure', {}, [
    el('video', { attributes: { src: url(row.storage_path, 'game-videos'), controls: true, preload: 'metadata', title: row.title ?? '' } }),
    el('figcaption', { className: 'muted', text: row.title || 'Vidéo' }),
  ])))]);
}

function decisionPanel(game, waiting) {
  let featured = game.featured === true;
  const visibility = el('span', { text: featured ? 'À la une' : 'Non' });
  const featureButton = el('button', { className: 'btn ghost', text: featured ? 'Retirer de la une' : 'Mettre à la une', attributes: { type: 'button' } });
  // The value sent is the one kept: a second click cannot act before the first has answered.
  featureButton.addEventListener('click', async () => {
    const wanted = !featured;
    const { data, error } = await whileDisabled([featureButton], () => feature(game.id, wanted));
    if (error) {
      toast(error.message);
      return;
    }
    if (!data?.length) {
      toast(NOT_FOUND);
      await reload('catalog');
      open('admin');
      return;
    }
    featured = wanted;
    visibility.textContent = featured ? 'À la une' : 'Non';
    featureButton.textContent = featured ? 'Retirer de la une' : 'Mettre à la une';
    await reload('catalog');
    toast(featured ? 'Jeu mis à la une.' : 'Jeu retiré de la une.');
  });
  const reason = el('textarea', { className: 'field', attributes: { id: 'reviewReason', placeholder: 'Indiquez les corrections demandées en cas de refus…' } });
  const approve = el('button', { className: 'btn primary', text: '✓ Approuver et publier', attributes: { type: 'button' } });
  const refuse = el('button', { className: 'btn danger', text: 'Refuser la demande', attributes: { type: 'button' } });
  approve.addEventListener('click', () => moderateFromReview(game, waiting, 'approved', [approve, refuse]));
  refuse.addEventListener('click', () => moderateFromReview(game, waiting, 'rejected', [approve, refuse]));
  return el('div', { className: 'review-actions' }, [
    el('h3', { text: 'Décision de modération' }),
    el('p', { className: 'muted', text: 'Examinez la description, les médias et les informations du créateur avant de publier.' }),
    el('div', { className: 'review-kv' }, [el('span', { text: 'Statut actuel' }), el('span', { text: moderationLabel(game.status) || '—' })]),
    el('div', { className: 'review-kv' }, [el('span', { text: 'Visibilité accueil' }), visibility]),
    featureButton,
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

// The game's releases newest first, without their manifests; none when they cannot be read.
async function releasesOf(gameId) {
  const { data, error } = await readAll(() => db.from('game_releases').select(RELEASE_COLUMNS).eq('game_id', gameId)
    .order('created_at', { ascending: false }).order('id'));
  if (error) console.warn('Versions indisponibles', error.message);
  return error ? [] : data;
}

// Fills the page with the submission `id`, or with the update `release`.
async function openReview({ id, release }) {
  if (release) return openReleaseReview(release);
  const { data: game, error } = await db.from('games').select(REVIEW_COLUMNS).eq('id', id).single();
  if (error) {
    toast(error.message);
    return false;
  }
  // The build a live game gives its players, else the last one sent.
  const releases = await releasesOf(game.id);
  const live = game.status === 'approved';
  const shown = live ? releases.find((r) => r.id === game.current_release_id) : releases[0];
  const waiting = releases.find((r) => r.status === 'pending');
  const content = $('reviewContent');
  const studio = studioOf(game, 'Studio non renseigné');
  const hero = el('div', { className: 'review-hero' }, [
    coverPicture(game, `Couverture ${game.title}`),
    el('div', {}, [
      el('span', { className: 'pill', text: `DOSSIER ${moderationLabel(game.status).toUpperCase()}` }),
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
      videos(game),
      buildPanel(live ? 'Build en ligne' : 'Build envoyé', await readRelease(shown?.id), game),
    ]),
    decisionPanel(game, waiting),
  ]);
  const counts = await eventCounts(game.id);
  presented.append(kv('Vues enregistrées', counts.views), kv('Téléchargements', counts.downloads));
  content.replaceChildren(hero, body);
  return true;
}

async function moderateFromReview(game, waiting, status, buttons = []) {
  const reason = $('reviewReason').value.trim();
  if (status === 'rejected' && !reason) {
    toast('Ajoutez un motif de refus pour aider le développeur.');
    return;
  }
  const { error, found } = await whileDisabled(buttons, () => decideGame(game, status, status === 'rejected' ? reason : null, waiting));
  if (error) {
    toast(error.message);
    return;
  }
  toast(!found ? NOT_FOUND : status === 'approved' ? 'Jeu approuvé et publié !' : 'Demande refusée, motif transmis.');
  await reload('catalog');
  open('admin');
}

// The review of an update ----------------------------------------------------------------------

function comparison(previous, release) {
  if (!previous) return panel('Version en ligne', [el('p', { className: 'muted', text: 'Aucune version en ligne pour l’instant.' })]);
  const lines = [
    kv('Version', previous.version),
    kv('Publiée le', dateTime(previous.reviewed_at)),
    kv('Taille', sizeWithBytes(previous.build_size)),
    kv('Empreinte SHA-256', previous.build_sha256),
    kv('Fichiers', previous.manifest ? filesText(manifestFiles(previous.manifest).length) : ''),
    kv('Programme lancé', previous.launch_path || 'Choix automatique de Kivora'),
  ];
  lines[3].lastElementChild.classList.add('digest');
  if (previous.manifest && release.manifest) {
    lines.push(kv('Changements', changesText(manifestChanges(manifestFiles(previous.manifest), manifestFiles(release.manifest)))));
  }
  return panel('Version en ligne', lines);
}

function releaseDecisionPanel(release) {
  const reason = el('textarea', { className: 'field', attributes: { id: 'reviewReason', placeholder: 'Indiquez les corrections demandées en cas de refus…' } });
  const approve = el('button', { className: 'btn primary', text: '✓ Approuver la mise à jour', attributes: { type: 'button' } });
  const refuse = el('button', { className: 'btn danger', text: 'Refuser la mise à jour', attributes: { type: 'button' } });
  approve.addEventListener('click', () => decideFromReleaseReview(release, 'approved', [approve, refuse]));
  refuse.addEventListener('click', () => decideFromReleaseReview(release, 'rejected', [approve, refuse]));
  return el('div', { className: 'review-actions' }, [
    el('h3', { text: 'Décision de modération' }),
    el('p', { className: 'muted', text: 'Vérifiez l’empreinte et les fichiers : c’est exactement ce build que les joueurs installeront.' }),
    el('div', { className: 'review-kv' }, [el('span', { text: 'Statut actuel' }), el('span', { text: moderationLabel(release.status) || '—' })]),
    el('label', { text: 'Motif / retour au développeur', attributes: { for: 'reviewReason' } }),
    reason,
    approve,
    refuse,
    el('p', { className: 'hint', text: 'Le refus transmet le motif au développeur. L’approbation propose ce build aux joueurs à la place de la version en ligne.' }),
  ]);
}

async function openReleaseReview(id) {
  const release = await readRelease(id);
  if (!release) {
    toast('Cette mise à jour n’existe plus : son créateur l’a retirée.');
    return false;
  }
  const { data: game, error } = await db.from('games').select(GAME_COLUMNS).eq('id', release.game_id).single();
  if (error) {
    toast(error.message);
    return false;
  }
  const previous = game.current_release_id && game.current_release_id !== release.id ? await readRelease(game.current_release_id) : null;
  const hero = el('div', { className: 'review-hero' }, [
    coverPicture(game, `Couverture ${game.title}`),
    el('div', {}, [
      el('span', { className: 'pill', text: `MISE À JOUR ${moderationLabel(release.status).toUpperCase()}` }),
      el('h2', { text: game.title }),
      el('p', { className: 'sub', text: `Version ${release.version} · ${studioOf(game, 'Studio non renseigné')}` }),
    ]),
  ]);
  const body = el('div', { className: 'review-layout' }, [
    el('div', {}, [
      buildPanel('Build proposé', release, game),
      panel('Notes de version', [el('p', { className: 'review-text', text: release.notes || 'Aucune note de version.' })]),
      comparison(previous, release),
    ]),
    releaseDecisionPanel(release),
  ]);
  $('reviewContent').replaceChildren(hero, body);
  return true;
}

async function decideFromReleaseReview(release, status, buttons) {
  const reason = $('reviewReason').value.trim();
  if (status === 'rejected' && !reason) {
    toast('Ajoutez un motif de refus pour aider le développeur.');
    return;
  }
  const { error } = await whileDisabled(buttons, () => decideRelease(release, status, reason));
  if (error) {
    toast(error.message);
    return;
  }
  toast(status === 'approved' ? 'Mise à jour approuvée et publiée !' : 'Mise à jour refusée, motif transmis.');
  await reload('catalog');
  open('admin');
}

export default {
  page: 'adminReview',
  open: openReview,
};
