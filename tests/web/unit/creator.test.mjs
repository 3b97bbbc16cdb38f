// What the creator and moderation pages compute without the DOM: the submission's checks, slug,
// fields, object names and labels; the status badges, dates and lines of the game lists.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import {
  checkFiles, chosenFileProblem, failureMessage, fileExtension, fileName, formFromGame, formProblems, gameFields, gameSlug, objectName,
  parseDrafts, progressLabel, sameFile, splitList, uploadErrorMessage, videoTitle,
} from '../../../web/src/lib/submission.js';
import {
  adminLine, badgeClass, countEvents, countRecentEvents, dashboardLine, dateTime, listText, moderationLabel, moderationPicture, privateNotes,
  recentLine, shortDate, statusLabel,
} from '../../../web/src/lib/games.js';

process.env.TZ = 'Europe/Paris';

const file = (type, size, name = 'f') => ({ type, size, name });
const png = (size = 10) => file('image/png', size);
const mp4 = (size = 10) => file('video/mp4', size);

describe('checkFiles', () => {
  const MiB = 1048576;
  // [what is chosen, the message, or null when it passes]
  const cases = [
    [{}, 'Ajoutez une couverture.'],
    [{ icon: file('image/gif', 1) }, 'Ajoutez une couverture.'],
    [{ cover: png() }, null],
    [{ cover: png(10 * MiB) }, null],
    [{ cover: png(10 * MiB + 1) }, 'Images PNG/JPG/WebP de 10 Mo maximum.'],
    [{ cover: file('image/jpeg', 1), icon: file('image/webp', 1), banner: file('image/jpg', 1) }, 'Images PNG/JPG/WebP de 10 Mo maximum.'],
    [{ cover: file('', 1) }, 'Images PNG/JPG/WebP de 10 Mo maximum.'],
    [{ cover: png(), screenshots: Array(8).fill(png()) }, null],
    [{ cover: png(), screenshots: Array(9).fill(png()) }, '8 captures maximum.'],
    [{ cover: png(), screenshots: [...Array(8).fill(png()), file('image/gif', 1)] }, 'Images PNG/JPG/WebP de 10 Mo maximum.'],
    [{ cover: png(), videos: [mp4(), file('video/webm', 1), file('video/quicktime', 1)] }, null],
    [{ cover: png(), videos: Array(4).fill(mp4()) }, '3 vidéos maximum, MP4/WebM/MOV, 250 Mo chacune.'],
    [{ cover: png(), videos: [file('video/x-matroska', 1)] }, '3 vidéos maximum, MP4/WebM/MOV, 250 Mo chacune.'],
    [{ cover: png(), videos: [mp4(262144000)] }, null],
    [{ cover: png(), videos: [mp4(262144001)] }, '3 vidéos maximum, MP4/WebM/MOV, 250 Mo chacune.'],
    [{ cover: png(), screenshots: Array(9).fill(png()), videos: Array(4).fill(mp4()) }, '8 captures maximum.'],
    [{ cover: png(), build: file('', 2147483648) }, null],
    [{ cover: png(), build: file('application/x-zip-compressed', 2147483649) }, 'Build supérieur à 2 Go.'],
    [{ cover: png(), videos: Array(4).fill(mp4()), build: file('', 2147483649) }, '3 vidéos maximum, MP4/WebM/MOV, 250 Mo chacune.'],
  ];
  cases.forEach(([chosen, expected], index) => {
    it(`case ${index}: ${expected ?? 'passes'}`, () => assert.equal(checkFiles(chosen), expected));
  });
});

describe('gameSlug', () => {
  it('ends with the last six digits of the time and fits in 64 characters', () => {
    const cases = [
      ['Élan Noir : Épisode 2', 1795000123456, 'elan-noir-episode-2-123456'],
      ['!!!', 1795000000042, 'jeu-000042'],
      ['x'.repeat(80), 1795000654321, `${'x'.repeat(57)}-654321`],
      [`${'a'.repeat(56)} b`, 1795000111111, `${'a'.repeat(56)}--111111`],
    ];
    for (const [title, now, expected] of cases) {
      const made = gameSlug(title, now);
      assert.equal(made, expected, title);
      assert.ok(made.length <= 64);
    }
  });
});

describe('gameFields', () => {
  it('trims every text, splits the lists and leaves empty addresses null', () => {
    const fields = gameFields({
      title: '  Star Miner ', studio: ' Atelier ', tagline: ' Creusez. ', genre: 'Action', version: '', platforms: 'Windows, ,Linux ',
      languages: '', age: 'PEGI 7', description: ' Texte\n', website: ' https://a.example ', discord: '  ', download: '',
      requirements: ' 4 Go ', controls: '', warnings: '', notes: ' Pour vous ',
    });
    assert.deepEqual(fields, {
      developer_name: 'Atelier', title: 'Star Miner', short_description: 'Creusez.', tagline: 'Creusez.', description: 'Texte',
      genre: 'Action', platforms: ['Windows', 'Linux'], languages: [], version: '', age_rating: 'PEGI 7',
      website_url: 'https://a.example', discord_url: null, download_url: null, requirements: '4 Go', controls: '',
      content_warnings: '', developer_notes: 'Pour vous',
    });
    assert.deepEqual(splitList(' a ,b,, c'), ['a', 'b', 'c']);
  });
});

describe('object names', () => {
  it('keep only letters and digits of the extension, for builds too', () => {
    const cases = [
      ['cover', 0, 'Écran.PNG', 'cover-0-1700.png'],
      ['screenshot', 3, 'shot.jpeg', 'screenshot-3-1700.jpeg'],
      ['icon', 0, 'icon', 'icon-0-1700.icon'],
      ['banner', 0, 'x.!!', 'banner-0-1700.img'],
      ['video', 1, 'trailer.final.MP4', 'trailer-1-1700.mp4'],
      ['video', 0, 'clip.', 'trailer-0-1700.mp4'],
      ['build', 0, 'Jeu.ZIP', 'build-1700.zip'],
      ['build', 0, 'build#42', 'build-1700.build42'],
      ['build', 0, 'game.zip?x', 'build-1700.zipx'],
      ['build', 0, 'jeu.#?', 'build-1700.zip'],
    ];
    for (const [kind, index, name, expected] of cases) assert.equal(fileName(kind, index, { name }, 1700), expected, name);
    assert.equal(objectName('u', 'g', 'build', 0, { name: 'a.zip' }, 5), 'u/g/build-5.zip');
    assert.equal(fileExtension('a.b.C3', 'x'), 'c3');
    assert.equal(videoTitle('trailer.final.MP4'), 'trailer.final');
    assert.equal(videoTitle('sans-point'), 'sans-point');
  });
});

describe('labels and messages', () => {
  it('show a rounded-down percentage, and 100 for an empty file', () => {
    const cases = [[0, 100, '0'], [42.9, 100, '42'], [100, 100, '100'], [0, 0, '100'], [5, 3, '100']];
    for (const [sent, total, percent] of cases) assert.equal(progressLabel(sent, total), `Envoi du build… ${percent}%`);
  });

  it('name the failure, and the kept file only when a game was created', () => {
    const kept = ' · Le dossier reste dans vos projets ; corrigez le problème puis soumettez à nouveau.';
    assert.equal(failureMessage({ message: 'refusé' }, false), 'Publication non terminée : refusé');
    assert.equal(failureMessage(new Error('coupé'), true), `Publication non terminée : coupé${kept}`);
    assert.equal(failureMessage({}, true), `Publication non terminée : envoi impossible${kept}`);
  });

  it('word a refused upload with the service’s words and its code when it gives one', () => {
    const cases = [
      [{ message: 'new row violates row-level security policy', statusCode: '403' }, 'new row violates row-level security policy (HTTP 403)'],
      [{ error: 'Duplicate' }, 'Duplicate'],
      [{}, 'Erreur inconnue'],
    ];
    for (const [error, tail] of cases) assert.equal(uploadErrorMessage('a.png', error), `Échec de l’envoi de « a.png » vers Supabase : ${tail}`);
  });

  it('tell a file chosen again from another one', () => {
    const a = { name: 'a', size: 1, type: 'image/png', lastModified: 5 };
    assert.equal(sameFile(a, { ...a }), true);
    assert.equal(sameFile(a, { ...a, lastModified: 6 }), false);
    assert.equal(sameFile(a, undefined), false);
  });
});

describe('the submission form’s own checks', () => {
  const filled = { gTitle: 'Brume', gStudio: 'Studio', gGenre: 'Horreur', gDescription: 'Texte.', gWebsite: '', gDiscord: '', gDownload: '' };
  const at = (problems) => problems.map((problem) => problem.field);

  it('put each problem on its field, the texts in the form’s order, then the files as they were always told', () => {
    // [values, files, options, the fields with a problem, in order]
    const cases = [
      [filled, { cover: png() }, {}, []],
      [{ ...filled, gTitle: '  ', gDescription: '' }, { cover: png() }, {}, ['gTitle', 'gDescription']],
      [{ ...filled, gWebsite: 'ftp://a.example', gDiscord: 'discord.gg/x', gDownload: 'https://ok.example' }, { cover: png() }, {}, ['gWebsite', 'gDiscord']],
      [filled, {}, {}, ['gCover']],
      [filled, {}, { storedCover: true }, []],
      [{ ...filled, gGenre: '' }, { icon: file('image/gif', 1), cover: png(), screenshots: Array(9).fill(png()) }, {}, ['gGenre', 'gIcon', 'gShots']],
      [filled, { cover: png(), videos: Array(4).fill(mp4()), build: file('application/zip', 2147483649) }, {}, ['gVideos', 'gBuild']],
    ];
    for (const [values, files, options, fields] of cases) assert.deepEqual(at(formProblems(values, files, options)), fields, JSON.stringify(fields));
    assert.deepEqual(formProblems({ ...filled, gGenre: '' }, {})[0], { field: 'gGenre', message: 'Choisissez un genre.' });
    // One message per field: nine screenshots of which one is a GIF tell the picture rule.
    assert.deepEqual(formProblems(filled, { cover: png(), screenshots: [...Array(8).fill(png()), file('image/gif', 1)] }),
      [{ field: 'gShots', message: 'Images PNG/JPG/WebP de 10 Mo maximum.' }]);
  });

  it('refuse at once the files a chooser cannot take', () => {
    const cases = [
      ['gCover', [png(10485760)], null], ['gCover', [png(10485761)], 'Images PNG/JPG/WebP de 10 Mo maximum.'],
      ['gShots', [png(), file('image/gif', 1)], 'Images PNG/JPG/WebP de 10 Mo maximum.'], ['gShots', Array(10).fill(png()), null],
      ['gVideos', [file('video/webm', 1)], null], ['gVideos', [file('video/x-matroska', 1)], '3 vidéos maximum, MP4/WebM/MOV, 250 Mo chacune.'],
      ['gBuild', [file('', 1, 'Jeu.ZIP')], null], ['gBuild', [file('application/octet-stream', 1, 'jeu.rar')], 'Le build doit être une archive ZIP (.zip).'],
      ['gBuild', [file('application/zip', 1, 'Jeu.ZIP#42')], null],
      ['gBuild', [file('application/zip', 2147483649, 'jeu.zip')], 'Build supérieur à 2 Go.'], ['gTitle', [file('x', 1)], null],
    ];
    for (const [id, files, message] of cases) assert.equal(chosenFileProblem(id, files), message, `${id} ${files[0].name}`);
  });

  it('fill the form from a sent game, and read back only the form’s texts from a stored draft', () => {
    const fields = formFromGame({
      title: 'Brume', developer_name: 'Studio', tagline: '', short_description: 'Court', genre: 'Horreur', version: '1.0', platforms: ['Windows', 'Linux'],
      languages: 'Français', age_rating: null, description: 'Texte', website_url: null, discord_url: 'https://d.example', download_url: undefined,
      requirements: '', controls: 'Clavier', content_warnings: 'Peur',
    }, 'Notes');
    assert.deepEqual(fields, {
      gTitle: 'Brume', gStudio: 'Studio', gTagline: 'Court', gGenre: 'Horreur', gVersion: '1.0', gPlatforms: 'Windows, Linux', gLanguages: 'Français',
      gAge: 'Tout public', gDescription: 'Texte', gWebsite: '', gDiscord: 'https://d.example', gDownload: '', gRequirements: '', gControls: 'Clavier',
      gWarnings: 'Peur', gNotes: 'Notes',
    });
    const stored = JSON.stringify({
      new: { account: 'a', fields: { gTitle: 'Brume', gNotes: 'x', gCover: 'C:/fakepath/a.png', gGenre: 3 } },
      g1: { account: null, fields: { gDescription: 'Texte' } }, broken: { fields: 'x' }, empty: null,
    });
    assert.deepEqual(parseDrafts(stored), { new: { account: 'a', fields: { gTitle: 'Brume', gNotes: 'x' } }, g1: { account: null, fields: { gDescription: 'Texte' } } });
    for (const text of [null, '', 'pas du JSON', '[1,2]', '"texte"']) assert.deepEqual(parseDrafts(text), {}, String(text));
  });
});

describe('game lists', () => {
  it('name every status in French on the moderation pages, a refusal as such', () => {
    const cases = [['draft', 'Brouillon'], ['pending', 'En attente'], ['approved', 'Publié'], ['rejected', 'Refusé'], ['en revue', 'en revue'], [null, '']];
    for (const [status, label] of cases) assert.equal(moderationLabel(status), label);
  });

  it('count the views, installs and plays of the last 7 and 30 days', () => {
    const now = Date.parse('2026-12-14T12:00:00Z');
    const ago = (days) => new Date(now - days * 86_400_000).toISOString();
    const recent = countRecentEvents([
      { game_id: 'a', event_type: 'view', created_at: ago(0) }, { game_id: 'a', event_type: 'view', created_at: ago(7) },
      { game_id: 'a', event_type: 'play', created_at: ago(7.01) }, { game_id: 'a', event_type: 'install', created_at: ago(30) },
      { game_id: 'a', event_type: 'install', created_at: ago(31) }, { game_id: 'b', event_type: 'view', created_at: 'pas une date' },
    ], now);
    assert.equal(recentLine(recent.get('a')),
      '7 derniers jours : 2 vues, 0 installations, 0 lancements · 30 derniers jours : 2 vues, 1 installations, 1 lancements');
    assert.equal(recent.has('b'), false);
    assert.equal(recentLine(undefined), '7 derniers jours : 0 vues, 0 installations, 0 lancements · 30 derniers jours : 0 vues, 0 installations, 0 lancements');
  });

  it('badge the known statuses and keep any other value as text, without its class', () => {
    const cases = [
      ['draft', 'Brouillon', 'badge draft'], ['pending', 'En attente', 'badge pending'], ['approved', 'Publié', 'badge approved'],
      ['rejected', 'À corriger', 'badge rejected'], ['en revue', 'en revue', 'badge'], ['', '', 'badge'], ['constructor', 'constructor', 'badge'],
    ];
    for (const [status, label, classes] of cases) assert.deepEqual([statusLabel(status), badgeClass(status)], [label, classes]);
  });

  it('write the dashboard line with plural words, the date in fr-FR and the reason last', () => {
    const game = { genre: 'Action', created_at: '2026-11-22T10:00:00Z' };
    assert.equal(dashboardLine(game, { view: 3, download: 1, install: 0, play: 0 }),
      'Action · 22/11/2026 · 3 vues · 1 téléchargements · 0 installations · 0 lancements');
    assert.equal(dashboardLine({ created_at: '2026-11-22T23:30:00Z', rejection_reason: 'Visuels flous' }),
      'Jeu · 23/11/2026 · 0 vues · 0 téléchargements · 0 installations · 0 lancements · Visuels flous');
    assert.equal(dashboardLine({ ...game, rejection_reason: '' }).split(' · ').length, 6);
  });

  it('count the events of each game by type', () => {
    const counts = countEvents([
      { game_id: 'a', event_type: 'view' }, { game_id: 'a', event_type: 'view' }, { game_id: 'a', event_type: 'play' },
      { game_id: 'b', event_type: 'install' }, { game_id: 'b', event_type: 'other' },
    ]);
    assert.deepEqual(Object.fromEntries(counts), {
      a: { view: 2, download: 0, install: 0, play: 1 }, b: { view: 0, download: 0, install: 1, play: 0 },
    });
  });

  it('name the studio, the picture and the notes of a moderated game', () => {
    assert.equal(adminLine({ profiles: { studio_name: '', display_name: 'Zoé' }, developer_name: 'Lumen', created_at: '2026-11-22T10:00:00Z' }),
      'Lumen · Jeu · 22/11/2026');
    assert.equal(adminLine({ profiles: null, genre: 'RPG', created_at: '2026-11-22T10:00:00Z' }), 'Créateur · RPG · 22/11/2026');
    const cases = [
      [{ icon_path: 'u/g/i.png', cover_path: 'u/g/c.png' }, 'u/g/i.png'],
      [{ icon_path: ' ', game_images: [{ image_type: 'cover', storage_path: 'u/g/c2.png' }, { image_type: 'icon', storage_path: 'u/g/i2.png' }] }, 'u/g/i2.png'],
      [{ cover_path: 'u/g/c.png', game_images: [{ image_type: 'cover', storage_path: 'u/g/c2.png' }] }, 'u/g/c.png'],
      [{ game_images: [{ image_type: 'screenshot', storage_path: 'u/g/s.png' }] }, ''],
    ];
    for (const [game, expected] of cases) assert.equal(moderationPicture(game), expected);
    assert.equal(privateNotes({ game_private_notes: { developer_notes: 'à lire' }, developer_notes: '' }), 'à lire');
    assert.equal(privateNotes({ game_private_notes: [{ developer_notes: 'liste' }] }), 'liste');
    assert.equal(privateNotes({ game_private_notes: null }), '');
    assert.equal(listText(['Windows', 'Linux']), 'Windows, Linux');
    assert.equal(listText('Windows'), 'Windows');
  });

  it('write dates in the fr-FR forms, and nothing for an invalid one', () => {
    assert.equal(shortDate('2026-11-22T10:00:00Z'), '22/11/2026');
    assert.equal(dateTime('2026-11-22T10:04:05Z'), '22/11/2026 11:04:05');
    assert.equal(shortDate('pas une date'), '');
  });
});
