// What the page says of installed games, free of the DOM: play time, the last session, the state
// of an installation against the game's current release, and the library's orders.

const MINUTE = 60;
const HOUR = 3600;
const DAY_MS = 86_400_000;
const RECENT_DAYS = 7; // sessions older than this are told by their date

// "12 h 30 de jeu", "2 h de jeu", "45 min de jeu", "moins d’une minute de jeu"; '' before any
// time was counted.
export function playTimeText(seconds) {
  const total = Math.floor(Number(seconds));
  if (!Number.isFinite(total) || total <= 0) return '';
  if (total < MINUTE) return 'moins d’une minute de jeu';
  if (total < HOUR) return `${Math.floor(total / MINUTE)} min de jeu`;
  const hours = Math.floor(total / HOUR);
  const minutes = Math.floor((total % HOUR) / MINUTE);
  return minutes ? `${hours} h ${String(minutes).padStart(2, '0')} de jeu` : `${hours} h de jeu`;
}

// When the last session ended, in calendar days of the local time zone: "joué aujourd’hui",
// "joué hier", "joué il y a 3 jours", then "joué le 2 novembre" (with the year when it is not
// this one); '' without a valid time.
export function lastPlayedText(value, now = new Date()) {
  const date = new Date(value ?? '');
  if (value === null || value === undefined || value === '' || Number.isNaN(date.getTime())) return '';
  const midnight = (d) => new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
  const days = Math.round((midnight(now) - midnight(date)) / DAY_MS);
  if (days <= 0) return 'joué aujourd’hui';
  if (days === 1) return 'joué hier';
  if (days < RECENT_DAYS) return `joué il y a ${days} jours`;
  const options = { day: 'numeric', month: 'long', ...(date.getFullYear() === now.getFullYear() ? {} : { year: 'numeric' }) };
  const text = date.toLocaleDateString('fr-FR', options);
  return `joué le ${date.getDate() === 1 ? text.replace(/^1 /, '1er ') : text}`;
}

// The library card's line of an activity { seconds_played, last_played_at }: "12 h 30 de jeu ·
// joué hier", or '' before a first session.
export function activityLine(activity, now = new Date()) {
  if (!activity) return '';
  return [playTimeText(activity.seconds_played), lastPlayedText(activity.last_played_at, now)].filter(Boolean).join(' · ');
}

// The version a game's current release installs ("1.0" for a game without one, as installs name it).
export const currentVersion = (game) => String(game?.version || '1.0');

// The registry entry of `game` among `entries`, by game id; null when it is not installed.
export function installedEntry(game, entries) {
  if (!game || !Array.isArray(entries)) return null;
  const id = String(game.id ?? '');
  return entries.find((entry) => String(entry?.game_id ?? '') === id && id !== '') ?? null;
}

// Where an installed game stands: null when `entry` is absent, else { entry, installed, current,
// outdated }: outdated when the installed version is not the current release's. A game absent
// from the catalogue (`game` null) is never outdated: nothing newer is known.
export function installState(entry, game) {
  if (!entry) return null;
  const installed = String(entry.version || '1.0');
  const current = game ? currentVersion(game) : installed;
  return { entry, installed, current, outdated: installed !== current };
}

// "1.0 → 1.1"
export const versionChange = (state) => `${state.installed} → ${state.current}`;

// The library's orders of `entries` (the registry's order kept within ties): `installed` as the
// registry lists them, `played` by the end of their last session (newest first, never played
// last), `title` in French alphabetical order. `activity` maps a slug to its activity.
export function libraryOrder(entries, activity, order) {
  const list = [...entries];
  if (order === 'played') {
    const time = (entry) => {
      const at = Date.parse(activity.get(entry.slug)?.last_played_at ?? '');
      return Number.isNaN(at) ? -Infinity : at;
    };
    // Two games never played compare equal (-Infinity minus itself is NaN).
    return list.sort((a, b) => time(b) - time(a) || 0);
  }
  if (order === 'title') {
    return list.sort((a, b) => String(a.title ?? '').localeCompare(String(b.title ?? ''), 'fr', { sensitivity: 'base' }));
  }
  return list;
}
