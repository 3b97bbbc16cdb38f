// How the creator and moderation pages describe a game row, free of the DOM: status badges,
// dates, counts, the studio's name and the picture that stands for the game.

export const STATUSES = ['draft', 'pending', 'approved', 'rejected'];

const STATUS_LABELS = { draft: 'Brouillon', pending: 'En attente', approved: 'Publié', rejected: 'À corriger' };

// Moderators read a refusal as what it is; the creator reads what to do about it.
const MODERATION_LABELS = { ...STATUS_LABELS, rejected: 'Refusé' };

// The dashboard's badge text: the known statuses by name, any other value as it is.
export function statusLabel(status) {
  return Object.hasOwn(STATUS_LABELS, status) ? STATUS_LABELS[status] : String(status ?? '');
}

// The moderation pages' word for a status of a game or a release, never the stored word.
export function moderationLabel(status) {
  return Object.hasOwn(MODERATION_LABELS, status) ? MODERATION_LABELS[status] : String(status ?? '');
}

// The badge's classes: the status's own class only for the known statuses, so that any other
// value (a space, an empty text) keeps the default look instead of breaking the class list.
export function badgeClass(status) {
  return STATUSES.includes(status) ? `badge ${status}` : 'badge';
}

// The fr-FR short date (22/11/2026) of a stored time, in the local time zone; '' when invalid.
export function shortDate(value) {
  const date = new Date(value);
  return Number.isNaN(date.getTime()) ? '' : date.toLocaleDateString('fr-FR');
}

// The fr-FR date and time (22/11/2026 14:03:05); '' when invalid.
export function dateTime(value) {
  const date = new Date(value);
  return Number.isNaN(date.getTime()) ? '' : date.toLocaleString('fr-FR');
}

export const EVENT_TYPES = ['view', 'download', 'install', 'play'];

// Counts per game id and event type; games without events are absent (their counts are 0).
export function countEvents(rows) {
  const counts = new Map();
  for (const row of rows ?? []) {
    if (!EVENT_TYPES.includes(row?.event_type)) continue;
    const key = String(row.game_id);
    if (!counts.has(key)) counts.set(key, { view: 0, download: 0, install: 0, play: 0 });
    counts.get(key)[row.event_type] += 1;
  }
  return counts;
}

const DAY = 86_400_000;
export const RECENT_DAYS = [7, 30];

// Counts per game id of the events of the last 7 and 30 days (by `created_at`, up to `now`):
// game id → { 7: counts, 30: counts }, each counts as countEvents makes them.
export function countRecentEvents(rows, now = Date.now()) {
  const recent = new Map();
  for (const days of RECENT_DAYS) {
    const since = now - days * DAY;
    const counted = countEvents((rows ?? []).filter((row) => Date.parse(row?.created_at) >= since));
    for (const [game, counts] of counted) {
      if (!recent.has(game)) recent.set(game, {});
      recent.get(game)[days] = counts;
    }
  }
  return recent;
}

// The dashboard's line of recent use: views, installs and plays of the last 7 and 30 days.
export function recentLine(recent = {}) {
  const zero = { view: 0, install: 0, play: 0 };
  return RECENT_DAYS.map((days) => {
    const counts = recent[days] ?? zero;
    return `${days} derniers jours : ${counts.view} vues, ${counts.install} installations, ${counts.play} lancements`;
  }).join(' · ');
}

// The small line of a dashboard row. The count words keep their plural for every number.
export function dashboardLine(game, counts = { view: 0, download: 0, install: 0, play: 0 }) {
  const pieces = [
    game.genre || 'Jeu',
    shortDate(game.created_at),
    `${counts.view} vues`,
    `${counts.download} téléchargements`,
    `${counts.install} installations`,
    `${counts.play} lancements`,
  ];
  if (game.rejection_reason) pieces.push(game.rejection_reason);
  return pieces.join(' · ');
}

// The studio named beside a game: the profile's studio, the typed developer name, the
// profile's display name, else `fallback`.
export function studioOf(game, fallback) {
  return game?.profiles?.studio_name || game?.developer_name || game?.profiles?.display_name || fallback;
}

// The administration list's small line.
export function adminLine(game) {
  return `${studioOf(game, 'Créateur')} · ${game.genre || 'Jeu'} · ${shortDate(game.created_at)}`;
}

function firstImage(game, type) {
  const rows = Array.isArray(game?.game_images) ? game.game_images : [];
  return rows.find((row) => row?.image_type === type)?.storage_path;
}

// The stored picture of the moderation pages: the icon, else the cover, from the columns first.
export function moderationPicture(game) {
  const candidates = [game?.icon_path, firstImage(game, 'icon'), game?.cover_path, firstImage(game, 'cover')];
  return candidates.find((value) => typeof value === 'string' && value.trim() !== '') ?? '';
}

// A list value (or a plain text) for display.
export function listText(value) {
  return Array.isArray(value) ? value.join(', ') : String(value ?? '');
}

// The developer's private notes, read from their own table (an object, or a one-row array).
export function privateNotes(game) {
  const notes = game?.game_private_notes;
  const row = Array.isArray(notes) ? notes[0] : notes;
  return row?.developer_notes || game?.developer_notes || '';
}
