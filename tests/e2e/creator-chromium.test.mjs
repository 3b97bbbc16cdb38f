// Creators and moderators in headless Chromium, served by kivora-web and talking to the local
// backend on a private cluster: a creator submits a game with real files (the build in several
// pieces over the resumable protocol, its digest hashed in a worker), follows it on the
// dashboard and edits the profile; an administrator reviews, refuses, approves and features it.
// Failures are real ones: a storage rule, a bucket limit, tokens that end during an upload.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { access, mkdtemp, readFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { describe, it } from 'node:test';
import { removeFolder } from './lib/catalogue.mjs';
import {
  api, apiSession, bytesFile, chooseFiles, fillGame, openPage, pngFile, sha256, signOutThroughPage, toastText, watchLabels,
  webmFile, zipFile,
} from './lib/creator.mjs';
import { attachNativeBridge } from './lib/native-bridge.mjs';
import { GuardedBrowser, signInThroughPage, uniqueEmail, waitForToast } from './lib/page-stack.mjs';
import { activePage, pageSuite, screenshot } from './lib/page-suite.mjs';
import { waitFor } from './lib/processes.mjs';

const MiB = 1048576;
const PIECE = 6291456;

const { stack, freshPage } = pageSuite();
const limit = { timeout: 300_000 };

async function signIn(page, account) {
  await signInThroughPage(page, account.email, account.password);
  await waitForToast(page, 'Connexion réussie.');
}

// Everything stored for the games of an account, read as the database owner.
function storedGames(accountId) {
  return JSON.parse(stack.sql(`
    select coalesce(json_agg(json_build_object(
      'game', to_jsonb(g),
      'notes', (select developer_notes from public.game_private_notes n where n.game_id = g.id),
      'images', (select coalesce(json_agg(json_build_object('type', i.image_type, 'path', i.storage_path, 'order', i.sort_order,
                   'alt', i.alt_text, 'mime', i.mime_type, 'size', i.file_size) order by i.image_type, i.sort_order), '[]')
                 from public.game_images i where i.game_id = g.id),
      'videos', (select coalesce(json_agg(json_build_object('path', v.storage_path, 'title', v.title, 'order', v.sort_order,
                   'mime', v.mime_type, 'size', v.file_size) order by v.sort_order), '[]')
                 from public.game_videos v where v.game_id = g.id),
      'objects', (select coalesce(json_agg(o.bucket_id || ':' || o.name order by o.bucket_id, o.name), '[]')
                  from storage.objects o where o.name like g.developer_id::text || '/' || g.id::text || '/%')
    ) order by g.created_at), '[]')
    from public.games g where g.developer_id = :'id'`, { id: accountId }));
}

const rowTexts = (page, list) => page.evaluate((id) => [...document.querySelectorAll(`#${id} .rowitem`)].map((row) => ({
  title: row.querySelector('b')?.textContent,
  line: row.querySelector('small')?.textContent,
  badge: row.querySelector('.badge')?.textContent,
  badgeClass: row.querySelector('.badge')?.className,
  buttons: [...row.querySelectorAll('button')].map((b) => b.textContent),
})), list);

const counters = (page, ids) => page.evaluate((names) => names.map((id) => document.getElementById(id).textContent), ids);

function reviewFacts(page) {
  return page.evaluate(() => {
    const content = document.getElementById('reviewContent');
    const pairs = (root) => Object.fromEntries([...root.querySelectorAll('.review-kv')].map((kv) => [kv.children[0].textContent, kv.children[1].textContent]));
    return {
      pill: content.querySelector('.review-hero .pill').textContent,
      title: content.querySelector('.review-hero h2').textContent,
      line: content.querySelector('.review-hero .sub').textContent,
      cover: content.querySelector('.review-hero .review-cover').alt,
      panels: [...content.querySelectorAll('.review-panel h3')].map((h) => h.textContent),
      presentation: pairs(content.querySelector('.review-panel')),
      details: [...content.querySelectorAll('.review-panel')][2].innerText.replace(/\n+/g, '\n'),
      gallery: [...content.querySelectorAll('.review-gallery img')].map((img) => [img.alt, img.title]),
      decision: pairs(content.querySelector('.review-actions')),
      feature: content.querySelector('.review-actions .btn.ghost').textContent,
    };
  });
}

async function signUpThroughPage(page, { email, password, displayName, studioName }) {
  await page.click('#authBtn');
  await page.click('#signupTab');
  await page.fill('#displayName', displayName);
  await page.fill('#studioName', studioName);
  await page.fill('#email', email);
  await page.fill('#password', password);
  await page.check('#privacyAccept');
  await page.click('#authSubmit');
  await waitForToast(page, 'Compte créé !');
}

const accountId = (email) => stack.sql(`select id from auth.users where email = :'email'`, { email });

const GAME = {
  title: 'Les Jardins de Néon', studio: 'Atelier Lumen', tagline: 'Un jardin qui pousse la nuit.', genre: 'Aventure',
  version: '1.2.0', platforms: 'Windows, ,Linux', languages: 'Français, Anglais', age: 'PEGI 7',
  description: 'Explorez un jardin lumineux.\nDeuxième ligne.', website: 'https://lumen.example/jardins',
  requirements: '4 Go de mémoire', controls: 'Clavier et souris', notes: 'Code de test : NEON-42',
};

describe('a game from submission to publication', () => {
  it('is submitted with every kind of file, refused with a reason, approved and featured', limit, async () => {
    const page = await freshPage();
    const creator = { email: uniqueEmail('lumen'), password: 'mot-de-passe-lumen', displayName: 'Camille', studioName: 'Atelier Lumen' };
    await signUpThroughPage(page, creator);
    creator.id = accountId(creator.email);
    assert.deepEqual(await activePage(page), ['dashboard']);
    await page.waitForFunction(() => document.querySelector('#myGames .empty') && document.getElementById('myCount').textContent === '0');
    assert.deepEqual(await counters(page, ['myCount', 'pendingCount', 'publishedCount']), ['0', '0', '0']);
    assert.equal(await page.textContent('#myGames .empty'), 'Vous n’avez pas encore soumis de jeu.');
    assert.equal(await page.textContent('#welcome'), 'Bienvenue Camille. Retrouvez ici vos projets et leurs statuts.');

    await page.click('#dashboard [data-open-page=create]');
    assert.deepEqual(await activePage(page), ['create']);
    await fillGame(page, GAME);
    const build = await zipFile('Jardins.ZIP', 13 * MiB);
    const video = bytesFile('bande-annonce.final.MP4', 'video/mp4', 7 * MiB);
    await chooseFiles(page, {
      icon: pngFile('icone.png', 64, 64, [220, 120, 90]),
      cover: pngFile('couverture.png', 320, 180),
      shots: [pngFile('capture-1.png', 160, 90, [60, 160, 220]), pngFile('capture-2.png', 160, 90, [200, 80, 160])],
      videos: [video],
      build,
    });
    assert.deepEqual(await page.evaluate(() => ['iconPreview', 'coverPreview', 'bannerPreview', 'shotsPreview'].map((id) => document.getElementById(id).children.length)), [1, 1, 0, 2]);
    assert.deepEqual(await page.evaluate(() => {
      const clip = document.querySelector('#videoPreview video');
      const box = clip.getBoundingClientRect();
      return [clip.muted, clip.controls, box.width, box.height, getComputedStyle(clip).objectFit, getComputedStyle(clip).borderRadius];
    }), [true, true, 140, 80, 'cover', '8px']);
    await screenshot(page, 'creator-create-filled-1440.png', { fullPage: true });

    const resumable = [];
    page.on('request', (request) => {
      if (!request.url().includes('/storage/v1/upload/resumable') || !['POST', 'PATCH'].includes(request.method())) return;
      const entry = { method: request.method() };
      resumable.push(entry);
      request.allHeaders().then((headers) => Object.assign(entry, {
        upsert: headers['x-upsert'], bytes: Number(headers['content-length']), metadata: headers['upload-metadata'],
      }));
    });
    const labels = await watchLabels(page);
    await page.click('#submitGame');
    await waitForToast(page, 'Jeu envoyé à Tessaly pour validation !');
    assert.deepEqual(await activePage(page), ['dashboard']);

    // The button's labels, in order: busy, the video's turn, the pieces' progress, idle again.
    const shown = await labels();
    assert.equal(shown[0], 'Envoi en cours…');
    assert.ok(shown.indexOf('Envoi vidéo 1/1…') > 0, shown.join(' | '));
    const progress = shown.filter((text) => text.startsWith('Envoi du build… '));
    assert.ok(progress.length >= 4 && progress.every((text) => /^Envoi du build… \d{1,3}%$/.test(text)), shown.join(' | '));
    assert.ok(progress.includes('Envoi du build… 100%'));
    assert.equal(shown.at(-1), 'Envoyer pour validation →');

    // Video then build, in 6 MiB pieces, the first one in the creation request; only builds overwrite.
    const bucketOf = (entry) => entry.metadata && Buffer.from(entry.metadata.split(',')[0].split(' ')[1], 'base64').toString();
    assert.deepEqual(resumable.map((r) => [r.method, r.method === 'POST' ? bucketOf(r) : '', r.upsert, r.bytes]), [
      ['POST', 'game-videos', 'false', PIECE], ['PATCH', '', 'false', 7 * MiB - PIECE],
      ['POST', 'game-builds', 'true', PIECE], ['PATCH', '', 'true', PIECE], ['PATCH', '', 'true', build.buffer.length - 2 * PIECE],
    ]);

    const [stored] = storedGames(creator.id);
    const { game } = stored;
    const folder = `${creator.id}/${game.id}/`;
    assert.equal(game.status, 'pending');
    assert.match(game.slug, /^les-jardins-de-neon-\d{6}$/);
    assert.deepEqual([game.title, game.developer_name, game.tagline, game.short_description, game.genre, game.platforms, game.languages,
      game.version, game.age_rating, game.description, game.website_url, game.discord_url, game.download_url, game.requirements,
      game.controls, game.content_warnings, game.developer_notes], [
      GAME.title, 'Atelier Lumen', GAME.tagline, GAME.tagline, 'Aventure', ['Windows', 'Linux'], ['Français', 'Anglais'], '1.2.0',
      'PEGI 7', GAME.description, GAME.website, null, null, GAME.requirements, GAME.controls, '', '']);
    assert.equal(stored.notes, 'Code de test : NEON-42', 'the notes live in their own table');
    assert.deepEqual(stored.images.map((i) => [i.type, i.order, i.alt, i.mime, i.size > 0, i.path.startsWith(folder)]), [
      ['cover', 0, GAME.title, 'image/png', true, true], ['icon', 0, GAME.title, 'image/png', true, true],
      ['screenshot', 0, GAME.title, 'image/png', true, true], ['screenshot', 1, GAME.title, 'image/png', true, true]]);
    assert.match(stored.images[2].path, /\/screenshot-0-\d+\.png$/);
    assert.equal(game.icon_path, stored.images[1].path);
    assert.equal(game.cover_path, stored.images[0].path);
    assert.equal(game.banner_path, null);
    assert.deepEqual(stored.videos.map((v) => [v.title, v.order, v.mime, v.size]), [['bande-annonce.final', 0, 'video/mp4', 7 * MiB]]);
    assert.match(stored.videos[0].path, new RegExp(`^${folder}trailer-0-\\d+\\.mp4$`));
    assert.match(game.build_path, new RegExp(`^${folder}build-\\d+\\.zip$`));
    assert.equal(game.build_sha256, sha256(build.buffer), 'the digest hashed in the worker');
    assert.equal(stored.objects.length, 6);

    // The dashboard lists it as waiting.
    await page.waitForFunction(() => document.querySelectorAll('#myGames .rowitem').length === 1);
    assert.deepEqual(await counters(page, ['myCount', 'pendingCount', 'publishedCount']), ['1', '1', '0']);
    const date = new Date(game.created_at).toLocaleDateString('fr-FR', { timeZone: await page.evaluate(() => Intl.DateTimeFormat().resolvedOptions().timeZone) });
    assert.deepEqual(await rowTexts(page, 'myGames'), [{ title: GAME.title, line: `Aventure · ${date} · 0 vues · 0 téléchargements · 0 installations · 0 lancements`,
      badge: 'En attente', badgeClass: 'badge pending', buttons: [] }]);
    assert.deepEqual(await page.evaluate(() => ['iconPreview', 'shotsPreview', 'videoPreview'].map((id) => document.getElementById(id).children.length)
      .concat([document.getElementById('gTitle').value, document.getElementById('gShots').files.length])), [0, 0, 0, '', 0], 'the form starts afresh');

    // The notes are the owner's and the administrators' only.
    const other = await stack.createCreator();
    const { token: otherToken } = await apiSession(stack, other);
    for (const token of [undefined, otherToken]) {
      const { body } = await api(stack, 'GET', `/rest/v1/game_private_notes?select=developer_notes&game_id=eq.${game.id}`, { token });
      assert.ok(!(Array.isArray(body) && body.length), JSON.stringify(body));
    }

    // The administrator lands on the administration, reviews the full file and refuses it with a reason.
    await signOutThroughPage(page);
    const admin = await stack.createAdministrator();
    await signIn(page, admin);
    assert.deepEqual(await activePage(page), ['admin']);
    await page.waitForFunction(() => document.querySelectorAll('#adminList .rowitem').length > 0);
    const total = stack.sql(`select count(*) from public.games`);
    const pending = stack.sql(`select count(*) from public.games where status = 'pending'`);
    const accounts = stack.sql(`select count(*) from public.profiles`);
    const waitingNow = Number(pending) + Number(stack.sql(`select count(*) from public.game_releases r join public.games g on g.id = r.game_id
      where r.status = 'pending' and g.status = 'approved'`));
    await page.waitForFunction((name) => document.querySelector('#adminNav span').textContent === name, `Administration (${waitingNow})`);
    // Visited again: one count request for each figure, and none given up.
    const heads = [];
    const failures = [];
    const noteHead = (request) => {
      const address = new URL(request.url());
      if (address.searchParams.get('limit') === '0') heads.push(`${address.pathname.split('/').pop()}?${address.searchParams.get('status') ?? ''}`);
    };
    const noteFailure = (request) => failures.push(`${request.method()} ${request.url()} ${request.failure()?.errorText}`);
    page.on('request', noteHead);
    page.on('requestfailed', noteFailure);
    await page.evaluate(() => { document.getElementById('adminList').replaceChildren(); });
    await page.click('#adminNav');
    await page.waitForFunction(() => document.querySelectorAll('#adminList .rowitem').length > 0);
    await page.waitForLoadState('networkidle');
    page.off('request', noteHead);
    page.off('requestfailed', noteFailure);
    assert.deepEqual([heads.sort(), failures], [['games?', 'games?eq.pending', 'profiles?'], []]);
    assert.deepEqual(await counters(page, ['adminTotal', 'adminPending', 'adminUsers']), [total, pending, accounts]);
    const listed = (await rowTexts(page, 'adminList')).find((row) => row.title === GAME.title);
    assert.deepEqual(listed, { title: GAME.title, line: `Atelier Lumen · Aventure · ${date}`, badge: 'En attente', badgeClass: 'badge pending',
      buttons: ['Examiner le dossier →', 'Approuver', 'Refuser'] });
    await screenshot(page, 'creator-admin-1440.png');

    const review = async (filter) => {
      await page.click(`#adminFilters [data-filter=${filter}]`);
      await page.waitForFunction((title) => [...document.querySelectorAll('#adminList .rowitem b')].some((b) => b.textContent === title), GAME.title);
      await page.locator('#adminList .rowitem', { hasText: GAME.title }).locator('button', { hasText: 'Examiner le dossier →' }).click();
      await page.waitForFunction(() => document.getElementById('adminReview').classList.contains('active'));
    };
    await review('pending');
    const facts = await reviewFacts(page);
    assert.deepEqual({ ...facts, presentation: undefined, details: undefined, gallery: undefined }, {
      pill: 'DOSSIER EN ATTENTE', title: GAME.title, line: `${GAME.tagline} · Atelier Lumen`, cover: `Couverture ${GAME.title}`,
      panels: ['Présentation du jeu', 'Description', 'Détails complémentaires', 'Images envoyées', 'Vidéos envoyées', 'Build envoyé'],
      presentation: undefined, details: undefined, gallery: undefined,
      decision: { 'Statut actuel': 'En attente', 'Visibilité accueil': 'Non' }, feature: 'Mettre à la une',
    });
    // The build the players would install, downloaded through a signed address: the very bytes sent.
    const [saved] = await Promise.all([page.waitForEvent('download'), page.click('#reviewContent .build-download')]);
    assert.equal(sha256(await readFile(await saved.path())), sha256(build.buffer));
    assert.match(saved.suggestedFilename(), /^les-jardins-de-neon-\d{6}-1_2_0\.zip$/);
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#reviewContent .file-list li .file-path')].map((li) => li.textContent)),
      ['Jeu.exe', 'donnees/monde.bin']);
    assert.deepEqual(facts.gallery.map(([, type]) => type).sort(), ['cover', 'icon', 'screenshot', 'screenshot']);
    assert.ok(facts.gallery.every(([alt]) => alt === GAME.title));
    assert.deepEqual(facts.presentation, {
      Genre: 'Aventure', Version: '1.2.0', Plateformes: 'Windows, Linux', Langues: 'Français, Anglais', Classification: 'PEGI 7',
      'Site web': GAME.website, Discord: 'Non renseigné', Téléchargement: 'Non renseigné', 'Nom du développeur': 'Atelier Lumen',
      Créateur: 'Camille', Studio: 'Atelier Lumen', 'Date d’envoi': facts.presentation['Date d’envoi'],
      'Empreinte SHA-256 du build': sha256(build.buffer), 'Vues enregistrées': '0', Téléchargements: '0',
    });
    assert.match(facts.presentation['Date d’envoi'], /^\d\d\/\d\d\/\d{4} \d\d:\d\d:\d\d$/);
    assert.equal(facts.details, 'Détails complémentaires\nConfiguration requise\n4 Go de mémoire\nCommandes\nClavier et souris\n' +
      'Avertissements\n—\nNotes privées développeur\nCode de test : NEON-42\nMotif du refus précédent\n—');
    for (const width of [1440, 800, 400]) {
      await page.setViewportSize({ width, height: 900 });
      await page.evaluate(() => window.scrollTo(0, 0));
      await screenshot(page, `creator-adminReview-${width}.png`);
    }
    await page.setViewportSize({ width: 1440, height: 900 });

    await page.click('text=Refuser la demande');
    await waitForToast(page, 'Ajoutez un motif de refus pour aider le développeur.');
    await page.fill('#reviewReason', '  Ajoutez une capture du niveau 2.  ');
    await page.click('text=Refuser la demande');
    await waitForToast(page, 'Demande refusée, motif transmis.');
    // The catalogue is read again before the list comes back.
    await page.waitForFunction(() => document.getElementById('admin').classList.contains('active'));
    assert.deepEqual(await activePage(page), ['admin']);
    assert.deepEqual(JSON.parse(stack.sql(`select json_build_array(status, rejection_reason, published_at) from public.games where id = :'id'`, { id: game.id })),
      ['rejected', 'Ajoutez une capture du niveau 2.', null]);

    // The creator's dashboard shows the refusal and its reason.
    await signOutThroughPage(page);
    await signIn(page, creator);
    await page.waitForFunction(() => document.querySelector('#myGames .badge')?.textContent === 'À corriger');
    const [refused] = await rowTexts(page, 'myGames');
    assert.equal(refused.badgeClass, 'badge rejected');
    assert.ok(refused.line.endsWith(' · 0 lancements · Ajoutez une capture du niveau 2.'), refused.line);
    assert.deepEqual(await counters(page, ['myCount', 'pendingCount', 'publishedCount']), ['1', '0', '0']);
    await screenshot(page, 'creator-dashboard-1440.png');

    // The administrator approves it (a reason typed before approving is dropped), then features it.
    await signOutThroughPage(page);
    await signIn(page, admin);
    await page.click('#adminFilters [data-filter=rejected]');
    await page.waitForFunction((title) => [...document.querySelectorAll('#adminList .rowitem b')].some((b) => b.textContent === title), GAME.title);
    assert.deepEqual((await rowTexts(page, 'adminList')).find((row) => row.title === GAME.title).buttons, ['Examiner le dossier →', 'Approuver']);
    assert.deepEqual(await counters(page, ['adminTotal', 'adminPending']), [total, String(Number(pending) - 1)], 'the counters ignore the filter');
    await review('rejected');
    assert.equal((await reviewFacts(page)).presentation['Motif du refus précédent'], undefined);
    assert.match(await page.textContent('#reviewContent'), /Motif du refus précédentAjoutez une capture du niveau 2\./);
    await page.fill('#reviewReason', 'ignoré');
    const approvedAfter = Date.now();
    await page.click('text=✓ Approuver et publier');
    await waitForToast(page, 'Jeu approuvé et publié !');
    // The catalogue is read again before the list comes back.
    await page.waitForFunction(() => document.getElementById('admin').classList.contains('active'));
    assert.deepEqual(await activePage(page), ['admin']);
    const approved = JSON.parse(stack.sql(`select json_build_object('status', status, 'reason', rejection_reason, 'at', published_at) from public.games where id = :'id'`, { id: game.id }));
    assert.deepEqual([approved.status, approved.reason], ['approved', null]);
    assert.ok(Math.abs(Date.parse(approved.at) - approvedAfter) < 60_000);

    await review('approved');
    const featureWrites = [];
    page.on('request', (request) => { if (request.method() === 'PATCH' && request.url().includes('/rest/v1/games')) featureWrites.push(request.postData()); });
    // A double click while the change travels sends one change, and the page shows what was sent.
    const slowChange = async (route) => {
      if (route.request().method() === 'PATCH') await new Promise((resolve) => { setTimeout(resolve, 700); });
      await route.continue();
    };
    await page.route('**/rest/v1/games?**', slowChange);
    await page.locator('#reviewContent .review-actions .btn.ghost').dblclick();
    await waitForToast(page, 'Jeu mis à la une.');
    await page.unroute('**/rest/v1/games?**', slowChange);
    assert.deepEqual(featureWrites, ['{"featured":true}']);
    assert.deepEqual([(await reviewFacts(page)).decision['Visibilité accueil'], (await reviewFacts(page)).feature], ['À la une', 'Retirer de la une']);
    assert.equal(stack.sql(`select featured from public.games where id = :'id'`, { id: game.id }), 't');

    // Published: visitors find it among the approved and featured games and its studio in the directory.
    const visible = await api(stack, 'GET', `/rest/v1/games?select=id,featured,developer_notes,profiles(studio_name)&status=eq.approved&id=eq.${game.id}`);
    assert.deepEqual(visible.body, [{ id: game.id, featured: true, developer_notes: '', profiles: { studio_name: 'Atelier Lumen' } }]);
    const studio = await api(stack, 'GET', `/rest/v1/public_studios?select=studio_name,published_games&id=eq.${creator.id}`);
    assert.deepEqual(studio.body, [{ studio_name: 'Atelier Lumen', published_games: 1 }]);
    for (const token of [undefined, otherToken]) {
      const { body } = await api(stack, 'GET', `/rest/v1/game_private_notes?select=developer_notes&game_id=eq.${game.id}`, { token });
      assert.ok(!(Array.isArray(body) && body.length), JSON.stringify(body));
    }
    await page.close();

    // A player of the desktop application finds it on the home page, in the catalogue and in the
    // studio directory, and installs the very build the creator sent, checked against its digest.
    const home = await mkdtemp(path.join(os.tmpdir(), 'kivora-joueur-'));
    const desktop = await GuardedBrowser.start();
    const bridge = await attachNativeBridge(desktop.context, { home });
    try {
      const player = await stack.createAccount({ email: uniqueEmail('joueur'), displayName: 'Jo' });
      const playing = await desktop.newPage(stack.webUrl);
      await signIn(playing, player);
      const titles = (grid) => playing.evaluate((id) => [...document.querySelectorAll(`#${id} .card h3`)].map((h) => h.textContent), grid);
      await playing.click('.side [data-go=home]');
      await playing.waitForFunction((title) => [...document.querySelectorAll('#popularGames .card h3')].some((h) => h.textContent === title), GAME.title);
      await playing.click('.side [data-go=catalog]');
      assert.ok((await titles('catalogGames')).includes(GAME.title));
      await playing.click('.side [data-go=studios]');
      await playing.waitForFunction(() => document.getElementById('studioGrid').textContent.includes('Atelier Lumen'));
      await playing.click('.side [data-go=catalog]');
      await playing.click(`#catalogGames .card:has([data-install-game="${game.id}"]) h3`);
      await playing.waitForFunction((title) => document.querySelector('#gameContent h1')?.textContent === title, GAME.title);
      await playing.click('#gameContent aside .btn.primary');
      await waitForToast(playing, 'Installation terminée ! Raccourci Bureau créé.');
      const [entry, ...others] = JSON.parse(await readFile(path.join(bridge.dataFolder, 'installed-games.json'), 'utf8'));
      assert.deepEqual([others.length, entry.game_id, entry.title, entry.version], [0, game.id, GAME.title, '1.2.0']);
      assert.equal(path.basename(entry.executable), 'Jeu.exe');
      await access(path.join(path.dirname(entry.executable), 'donnees', 'monde.bin'));
      await waitFor('the install to be counted',
        () => stack.sql(`select count(*) from public.game_events where game_id = :'id' and event_type = 'install'`, { id: game.id }) === '1');
      desktop.assertClean();
      await playing.close();
    } finally {
      await desktop.stop();
      await bridge.stop();
      await removeFolder(home);
    }
  });

  it('refuses a creator who approves or features its own game through the client library', limit, async () => {
    const creator = await stack.createCreator();
    const [game] = stack.seed('games', [{ developer_id: creator.id, title: 'Mon jeu', slug: `mon-jeu-${Date.now() % 1e6}`, status: 'pending' }]);
    // The page's own copy of the client library, signed in as the creator.
    const page = await freshPage();
    const errors = await page.evaluate(async ({ backend, key, account, id }) => {
      const client = window.supabase.createClient(backend, key, { auth: { persistSession: false, autoRefreshToken: false } });
      const { error: signInError } = await client.auth.signInWithPassword({ email: account.email, password: account.password });
      if (signInError) return [signInError.message];
      const attempts = [{ status: 'approved', published_at: new Date().toISOString(), rejection_reason: null }, { featured: true }];
      const codes = [];
      for (const change of attempts) codes.push((await client.from('games').update(change).eq('id', id)).error?.code);
      return codes;
    }, { backend: stack.backendUrl, key: stack.publishableKey, account: creator, id: game.id });
    assert.deepEqual(errors, ['42501', '42501']);
    await page.close();
    assert.deepEqual(JSON.parse(stack.sql(`select json_build_array(status, featured, published_at) from public.games where id = :'id'`, { id: game.id })),
      ['pending', false, null]);
  });
});

describe('sending again after a failure', () => {
  async function signedInCreatorPage() {
    const creator = await stack.createCreator();
    const page = await freshPage();
    await signIn(page, creator);
    await page.click('.side [data-go=create]');
    return { creator, page };
  }

  it('shows a storage refusal with its status code and keeps the created game', limit, async () => {
    const { creator, page } = await signedInCreatorPage();
    await fillGame(page, { title: 'Refus de stockage', studio: 'Atelier', genre: 'Action', description: 'Texte.' });
    await chooseFiles(page, { cover: pngFile('couverture.png') });
    // The game is approved while its cover travels: the storage rules then refuse the file.
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    let reached;
    const arrived = new Promise((resolve) => { reached = resolve; });
    await page.route('**/storage/v1/object/game-media/**', async (route) => { reached(); await held; await route.continue(); });
    await page.click('#submitGame');
    await arrived;
    stack.sql(`update public.games set status = 'approved', published_at = now() where developer_id = :'id'`, { id: creator.id });
    release();
    await waitForToast(page, /^Publication non terminée : Échec de l’envoi de « couverture\.png » vers Supabase : .+ \(HTTP 403\) · Le dossier reste dans vos projets ; corrigez le problème puis soumettez à nouveau\.$/);
    await page.unroute('**/storage/v1/object/game-media/**');
    assert.equal(await page.textContent('#submitGame'), 'Envoyer pour validation →');
    assert.equal(await page.inputValue('#gTitle'), 'Refus de stockage', 'the form keeps its content');
    const [stored] = storedGames(creator.id);
    assert.deepEqual([stored.images, stored.objects, stored.game.cover_path], [[], [], null]);
    await page.close();
  });

  it('continues the same game and stores only the missing files, with a slug that fits the install folder', limit, async () => {
    const { creator, page } = await signedInCreatorPage();
    const title = `${'Une très longue aventure au pays des lucioles '.repeat(3)}fin`;
    await fillGame(page, { title, studio: 'Atelier', genre: 'RPG', description: 'Texte.', notes: 'Première note' });
    const build = await zipFile('Jeu.ZIP#42', 2 * MiB);
    await chooseFiles(page, {
      cover: pngFile('couverture.png'),
      shots: [pngFile('capture-1.png'), pngFile('capture-2.png')],
      videos: [bytesFile('trailer.webm', 'video/webm', 300 * 1024)],
      build,
    });
    // The video bucket takes nothing this large for now: the storage service refuses the video.
    stack.sql(`update storage.buckets set file_size_limit = 1000 where id = 'game-videos'`);
    try {
      await page.click('#submitGame');
      await waitForToast(page, /^Publication non terminée : .+ · Le dossier reste dans vos projets ; corrigez le problème puis soumettez à nouveau\.$/);
    } finally {
      stack.sql(`update storage.buckets set file_size_limit = 262144000 where id = 'game-videos'`);
    }
    let [first, ...more] = storedGames(creator.id);
    assert.equal(more.length, 0);
    // Each file's path is in the rows as soon as the file is stored.
    assert.deepEqual(first.images.map((i) => i.type), ['cover', 'screenshot', 'screenshot']);
    assert.equal(first.game.cover_path, first.images[0].path);
    assert.deepEqual([first.videos, first.game.build_path], [[], null]);
    assert.equal(first.objects.length, 3);
    assert.ok(first.game.slug.length <= 64 && /-\d{6}$/.test(first.game.slug), first.game.slug);

    // Sent again with one screenshot chosen anew and the notes changed: same game, the missing files only.
    await fillGame(page, { description: 'Texte corrigé.', notes: 'Seconde note' });
    await chooseFiles(page, { shots: [pngFile('capture-3.png', 80, 60, [30, 200, 120])] });
    await page.click('#submitGame');
    await waitForToast(page, 'Jeu envoyé à Tessaly pour validation !');
    const games = storedGames(creator.id);
    assert.equal(games.length, 1, 'one game');
    const [done] = games;
    assert.equal(done.game.id, first.game.id);
    assert.deepEqual([done.game.description, done.notes, done.game.status, done.game.slug], ['Texte corrigé.', 'Seconde note', 'pending', first.game.slug]);
    assert.deepEqual(done.images.map((i) => [i.type, i.order]), [['cover', 0], ['screenshot', 0]]);
    assert.equal(done.images[0].path, first.images[0].path, 'the cover was not sent again');
    assert.notEqual(done.images[1].path, first.images[1].path);
    assert.deepEqual(done.videos.map((v) => [v.title, v.mime]), [['trailer', 'video/webm']]);
    assert.match(done.game.build_path, /\/build-\d+\.zip42$/, 'no "#" in the object name');
    assert.equal(done.game.build_sha256, sha256(build.buffer));
    // Cover, three screenshots (two of the first sending), the video and the build.
    assert.equal(done.objects.length, 6);
    const signed = await api(stack, 'POST', `/storage/v1/object/sign/game-builds/${done.game.build_path}`,
      { token: (await apiSession(stack, creator)).token, body: { expiresIn: 60 } });
    assert.equal(signed.status, 200);
    const download = await fetch(`${stack.backendUrl}/storage/v1${signed.body.signedURL}`);
    assert.equal(sha256(Buffer.from(await download.arrayBuffer())), sha256(build.buffer), 'its signed address reaches the whole build');
    await page.close();
  });

  it('completes a build upload that outlasts the access tokens', limit, async () => {
    await stack.stopBackend();
    await stack.startBackend({ extraArgs: ['--jwt-expiry', '3'] });
    try {
      const { creator, page } = await signedInCreatorPage();
      await fillGame(page, { title: 'Longue route', studio: 'Atelier', genre: 'Course', description: 'Texte.' });
      const build = await zipFile('route.zip', 13 * MiB);
      await chooseFiles(page, { cover: pngFile('couverture.png'), build });
      // Each answer of the upload comes 4 s late, so every next request needs a token issued after
      // the previous one ended.
      const tokens = [];
      await page.route('**/storage/v1/upload/resumable**', async (route) => {
        tokens.push(route.request().headers().authorization);
        const response = await route.fetch();
        await new Promise((resolve) => { setTimeout(resolve, 4000); });
        await route.fulfill({ response });
      });
      await page.click('#submitGame');
      await waitForToast(page, 'Jeu envoyé à Tessaly pour validation !');
      await page.unroute('**/storage/v1/upload/resumable**');
      assert.equal(tokens.length, 3);
      assert.equal(new Set(tokens).size, 3, 'a token of its own for each request');
      const [stored] = storedGames(creator.id);
      assert.equal(stored.game.build_sha256, sha256(build.buffer));
      await page.close();
    } finally {
      await stack.stopBackend();
      await stack.startBackend();
    }
  });
});

describe('the creator’s pages', () => {
  it('counts every event of every game, and badges each status', limit, async () => {
    const creator = await stack.createCreator({ displayName: '' });
    const rows = [
      { title: 'Publié', status: 'approved', genre: 'Action', created_at: '2026-11-20T10:00:00Z' },
      { title: 'Brouillon', status: 'draft', genre: '', created_at: '2026-11-21T10:00:00Z' },
      { title: 'Refusé sans motif', status: 'rejected', rejection_reason: '', genre: 'RPG', created_at: '2026-11-22T10:00:00Z' },
      { title: 'En attente', status: 'pending', genre: 'Course', created_at: '2026-11-23T10:00:00Z' },
    ].map((row, index) => ({ ...row, developer_id: creator.id, slug: `jeu-${index}-${Date.now() % 1e6}` }));
    const [published] = stack.seed('games', rows);
    // More events than one answer of the service holds.
    stack.sql(`insert into public.game_events (game_id, event_type)
      select :'id', t from (select 'view' t from generate_series(1, 1003) union all select 'download' union all
      select 'install' from generate_series(1, 2) union all select 'play') e`, { id: published.id });
    // Older ones count in the totals, and in the last 30 days' figures when they are that recent.
    stack.sql(`insert into public.game_events (game_id, event_type, created_at) values
      (:'id', 'view', now() - interval '10 days'), (:'id', 'play', now() - interval '29 days'), (:'id', 'install', now() - interval '40 days')`,
    { id: published.id });
    const page = await freshPage();
    await signIn(page, creator);
    // The counters come first; the rows follow once the events are read.
    await page.waitForFunction(() => document.querySelectorAll('#myGames .rowitem').length === 4);
    assert.deepEqual(await counters(page, ['myCount', 'pendingCount', 'publishedCount']), ['4', '1', '1']);
    assert.equal(await page.textContent('#welcome'), `Bienvenue ${creator.email}. Retrouvez ici vos projets et leurs statuts.`);
    const listed = await rowTexts(page, 'myGames');
    assert.deepEqual(listed.map((row) => [row.title, row.badge, row.badgeClass, row.line]), [
      ['En attente', 'En attente', 'badge pending', 'Course · 23/11/2026 · 0 vues · 0 téléchargements · 0 installations · 0 lancements'],
      ['Refusé sans motif', 'À corriger', 'badge rejected', 'RPG · 22/11/2026 · 0 vues · 0 téléchargements · 0 installations · 0 lancements'],
      ['Brouillon', 'Brouillon', 'badge draft', 'Jeu · 21/11/2026 · 0 vues · 0 téléchargements · 0 installations · 0 lancements'],
      ['Publié', 'Publié', 'badge approved', 'Action · 20/11/2026 · 1004 vues · 1 téléchargements · 3 installations · 2 lancements'],
    ]);
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#myGames .recent-line')].map((line) => line.textContent)), [
      ...Array(3).fill('7 derniers jours : 0 vues, 0 installations, 0 lancements · 30 derniers jours : 0 vues, 0 installations, 0 lancements'),
      '7 derniers jours : 1003 vues, 2 installations, 1 lancements · 30 derniers jours : 1004 vues, 2 installations, 2 lancements',
    ]);
    // A published game's row opens its public page; the others their project's page.
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#myGames .dashboard-title')].map((a) => a.getAttribute('href').split('/')[1])),
      ['espace', 'espace', 'espace', 'jeu']);
    for (const width of [1440, 800, 400]) {
      await page.setViewportSize({ width, height: 900 });
      await screenshot(page, `creator-dashboard-${width}.png`);
    }
    await page.close();
  });

  it('keeps the form’s draft, tells each problem beside its field, and has a refused game changed, sent again and withdrawn', limit, async () => {
    const creator = await stack.createCreator({ displayName: 'Noé', studioName: 'Studio Brume' });
    const page = await freshPage();
    await signIn(page, creator);
    await page.click('.side [data-go=create]');
    assert.equal(await page.inputValue('#gStudio'), 'Studio Brume', 'the studio given at sign-up');
    // A folded section hides its fields; a problem in it unfolds it. Each problem stands beside its
    // field, the first is notified and focused.
    await page.click('#section-medias > summary');
    assert.equal(await page.isVisible('#gCover'), false);
    await page.fill('#gWebsite', 'ftp://brume.example');
    await page.click('#submitGame');
    await waitForToast(page, 'Indiquez le titre du jeu.');
    const problems = () => page.evaluate(() => Object.fromEntries([...document.querySelectorAll('#gameForm .field-error')]
      .map((line) => [line.id.replace(/Problem$/, ''), line.textContent])));
    assert.deepEqual(await problems(), {
      gTitle: 'Indiquez le titre du jeu.', gGenre: 'Choisissez un genre.', gDescription: 'Décrivez le jeu.',
      gWebsite: 'Indiquez une adresse web complète, commençant par https://.', gCover: 'Ajoutez une couverture.',
    });
    assert.deepEqual(await page.evaluate(() => [document.activeElement.id, document.getElementById('section-medias').open]), ['gTitle', true]);
    await screenshots(page, 'creator-create-problems');

    // What is typed is kept on the device: a reload finds it, and so does a return after "Retour".
    const TYPED = { title: 'Brume', genre: 'Horreur', description: 'Une ville dans le brouillard.', website: 'https://brume.example' };
    await fillGame(page, TYPED);
    assert.deepEqual(Object.keys(await problems()), ['gCover'], 'a corrected field loses its message');
    const typed = () => page.evaluate(() => ['gTitle', 'gStudio', 'gGenre', 'gDescription', 'gWebsite'].map((id) => document.getElementById(id).value));
    const expected = [TYPED.title, 'Studio Brume', TYPED.genre, TYPED.description, TYPED.website];
    await page.reload();
    await page.waitForFunction(() => document.getElementById('gTitle').value === 'Brume');
    assert.deepEqual(await typed(), expected);
    await page.click('#createBack');
    await page.waitForFunction(() => document.getElementById('dashboard').classList.contains('active'));
    await page.click('.side [data-go=create]');
    assert.deepEqual(await typed(), expected);

    // Sent with a real video; the draft is then forgotten.
    await chooseFiles(page, {
      cover: pngFile('couverture.png', 320, 180, [90, 90, 120]), shots: [pngFile('rue.png', 320, 180, [40, 60, 90])], videos: [await webmFile('brume.webm')],
    });
    await page.click('#submitGame');
    await waitForToast(page, 'Jeu envoyé à Tessaly pour validation !');
    assert.equal(await page.evaluate(() => localStorage.getItem('kivora_submission_drafts_v1')), null);
    const [{ game }] = storedGames(creator.id);

    // The administrator opens it from its title, plays its video, sees its pictures large and refuses it.
    await signOutThroughPage(page);
    await signIn(page, await stack.createAdministrator());
    await page.locator('#adminList .admin-title', { hasText: 'Brume' }).click();
    await page.waitForFunction(() => document.querySelector('#reviewContent .review-hero h2')?.textContent === 'Brume');
    await page.evaluate(() => {
      const video = document.querySelector('#reviewContent .review-videos video');
      video.muted = true;
      return video.play();
    });
    await page.waitForFunction(() => document.querySelector('#reviewContent .review-videos video').currentTime > 0);
    assert.equal(await page.$eval('#reviewContent .review-videos video', (video) => video.videoWidth), 64);
    await screenshots(page, 'creator-review-material');
    await page.click('#reviewContent .review-picture >> nth=1');
    await page.waitForFunction(() => document.querySelector('dialog.viewer')?.open && document.querySelector('.viewer-picture').naturalWidth === 320);
    await page.keyboard.press('Escape');
    await page.fill('#reviewReason', 'Ajoutez une carte de la ville.');
    await page.click('text=Refuser la demande');
    await waitForToast(page, 'Demande refusée, motif transmis.');

    // The creator opens it from the dashboard: its state, the reason, "Modifier" and "Retirer".
    await signOutThroughPage(page);
    await signIn(page, creator);
    await page.waitForFunction(() => document.querySelector('#myGames .badge')?.textContent === 'À corriger');
    await page.click('#myGames .dashboard-title');
    await page.waitForFunction(() => document.querySelector('#projectContent h2')?.textContent === 'Brume');
    const project = () => page.evaluate(() => ({
      badge: document.querySelector('#projectContent .badge').textContent,
      state: document.querySelector('#projectContent .project-state').textContent,
      reason: document.querySelector('#projectContent .project-reason')?.innerText.replace(/\n+/g, ' | ') ?? null,
      buttons: [...document.querySelectorAll('#projectContent .project-actions button')].map((b) => b.textContent),
    }));
    assert.deepEqual(await project(), {
      badge: 'À corriger', state: 'À corriger : Tessaly a refusé votre jeu. Modifiez-le en tenant compte du motif ci-dessous, puis envoyez-le à nouveau.',
      reason: 'Motif du refus | Ajoutez une carte de la ville.', buttons: ['Modifier', 'Retirer'],
    });
    await screenshots(page, 'creator-project');

    // "Modifier": the form filled with what was sent; sending updates the same game and puts it back in review.
    await page.click('#projectContent button:has-text("Modifier")');
    await page.waitForFunction(() => document.getElementById('create').classList.contains('active'));
    assert.equal(await page.evaluate(() => location.hash), `#/publier/${game.id}`);
    assert.deepEqual(await typed(), expected);
    assert.equal(await page.isVisible('#createMode'), true);
    await page.fill('#gDescription', 'Une ville dans le brouillard, et sa carte.');
    await page.click('#submitGame');
    await waitForToast(page, 'Jeu envoyé à Tessaly pour validation !');
    const [again, ...others] = storedGames(creator.id);
    assert.equal(others.length, 0, 'the same game');
    assert.deepEqual([again.game.id, again.game.status, again.game.description, again.game.rejection_reason, again.images.length, again.videos.length],
      [game.id, 'pending', 'Une ville dans le brouillard, et sa carte.', 'Ajoutez une carte de la ville.', 2, 1]);

    // "Retirer", confirmed, takes it back to a draft; its page's address survives a reload.
    await page.waitForFunction(() => document.querySelector('#myGames .badge')?.textContent === 'En attente');
    await page.click('#myGames .dashboard-title');
    await page.waitForFunction(() => document.querySelector('#projectContent .badge')?.textContent === 'En attente');
    page.once('dialog', (dialog) => {
      assert.match(dialog.message(), /^Retirer « Brume » de la validation \?/);
      dialog.accept();
    });
    await page.click('#projectContent button:has-text("Retirer")');
    await waitForToast(page, 'Projet retiré : il est de nouveau en brouillon.');
    assert.equal(stack.sql(`select status from public.games where id = :'id'`, { id: game.id }), 'draft');
    await page.reload();
    await page.waitForFunction(() => document.querySelector('#projectContent .badge')?.textContent === 'Brouillon');
    assert.deepEqual((await project()).buttons, ['Modifier']);
    await page.close();
  });

  it('edits the profile, keeps exactly two social links, and says so when nothing was stored', limit, async () => {
    const creator = await stack.createCreator({ displayName: 'Inès', studioName: 'Studio Nova' });
    stack.sql(`update public.profiles set website_url = 'https://nova.example', country = 'France', bio = 'Deux lignes\nde présentation',
      social_links = '{"discord":"nova#1","youtube":"@nova","twitter":"@ancien"}' where id = :'id'`, { id: creator.id });
    const page = await freshPage();
    await signIn(page, creator);
    await page.click('.side [data-go=account]');
    await page.waitForFunction(() => document.getElementById('pName').value === 'Inès');
    const fields = () => page.evaluate(() => ['pName', 'pStudio', 'pWebsite', 'pCountry', 'pBio', 'pDiscord', 'pYoutube'].map((id) => document.getElementById(id).value));
    assert.deepEqual(await fields(), ['Inès', 'Studio Nova', 'https://nova.example', 'France', 'Deux lignes\nde présentation', 'nova#1', '@nova']);
    assert.equal(await page.textContent('#accountEmail'), creator.email);
    for (const width of [1440, 800, 400]) {
      await page.setViewportSize({ width, height: 900 });
      await screenshot(page, `creator-account-${width}.png`);
    }
    await page.setViewportSize({ width: 1440, height: 900 });

    await page.fill('#pName', '  Inès Martin ');
    await page.fill('#pWebsite', '');
    await page.fill('#pDiscord', '');
    await page.fill('#pYoutube', ' @nova-officiel ');
    await page.click('#profileForm button[type=submit]');
    await waitForToast(page, 'Profil enregistré.');
    assert.equal(await page.textContent('#avatar'), 'I');
    const stored = JSON.parse(stack.sql(`select json_build_array(display_name, website_url, social_links, discord_url) from public.profiles where id = :'id'`, { id: creator.id }));
    assert.deepEqual(stored, ['Inès Martin', null, { discord: '', youtube: '@nova-officiel' }, null]);
    await page.click('.side [data-go=dashboard]');
    await page.click('.side [data-go=account]');
    await page.waitForFunction(() => document.getElementById('pName').value === 'Inès Martin');
    assert.deepEqual(await fields(), ['Inès Martin', 'Studio Nova', '', 'France', 'Deux lignes\nde présentation', '', '@nova-officiel']);

    // Without a profile row, the update matches nothing and the page does not claim a save.
    stack.sql(`delete from public.profiles where id = :'id'`, { id: creator.id });
    await page.fill('#pName', 'Personne');
    await page.click('#profileForm button[type=submit]');
    await waitForToast(page, 'Profil introuvable : rien n’a été enregistré.');
    await page.close();
  });

  it('checks the chosen files in order before sending anything, and previews at most eight', limit, async () => {
    const creator = await stack.createCreator();
    const page = await freshPage();
    await signIn(page, creator);
    await page.click('.side [data-go=create]');
    const writes = [];
    page.on('request', (request) => { if (request.method() !== 'GET' && /\/(rest|storage)\/v1\//.test(request.url())) writes.push(request.url()); });
    await fillGame(page, { title: 'Contrôles', studio: 'Atelier', genre: 'Autre', description: 'Texte.' });
    const shots = Array.from({ length: 10 }, (_, i) => pngFile(`capture-${i}.png`, 32, 24));
    const gif = { name: 'anime.gif', mimeType: 'image/gif', buffer: Buffer.from('GIF89a') };
    const mp4 = (name) => bytesFile(name, 'video/mp4', 10);
    // [files, the chooser whose message it is, the message, refused as soon as chosen]: a file the
    // game cannot take is refused at once (the chooser emptied, no preview); counts when sending.
    const cases = [
      [{ cover: pngFile('c.png'), shots: [...shots.slice(0, 8), gif] }, 'gShots', 'Images PNG/JPG/WebP de 10 Mo maximum.', true],
      [{ shots }, 'gShots', '8 captures maximum.', false],
      [{ shots: [], videos: ['a', 'b', 'c', 'd'].map((n) => mp4(`${n}.mp4`)) }, 'gVideos', '3 vidéos maximum, MP4/WebM/MOV, 250 Mo chacune.', false],
      [{ videos: [mp4('a.mp4'), bytesFile('b.mkv', 'video/x-matroska', 10)] }, 'gVideos', '3 vidéos maximum, MP4/WebM/MOV, 250 Mo chacune.', true],
      [{ build: { name: 'jeu.rar', mimeType: 'application/octet-stream', buffer: Buffer.from('Rar!') } }, 'gBuild', 'Le build doit être une archive ZIP (.zip).', true],
      [{ cover: { ...gif, name: 'couverture.gif' } }, 'gCover', 'Images PNG/JPG/WebP de 10 Mo maximum.', true],
    ];
    for (const [files, chooser, message, atOnce] of cases) {
      await page.evaluate(() => document.getElementById('toast').classList.add('hidden'));
      await chooseFiles(page, files);
      if (!atOnce) await page.click('#submitGame');
      await waitForToast(page, message);
      assert.equal(await page.textContent(`#${chooser}Problem`), message);
      if (atOnce) {
        const preview = { gShots: 'shotsPreview', gVideos: 'videoPreview', gCover: 'coverPreview' }[chooser];
        assert.deepEqual(await page.evaluate(([id, shown]) => [document.getElementById(id).files.length, shown ? document.getElementById(shown).children.length : 0],
          [chooser, preview]), [0, 0], `${chooser} refused at once`);
      }
    }
    await chooseFiles(page, { shots });
    assert.equal(await page.evaluate(() => document.querySelectorAll('#shotsPreview img').length), 8);
    assert.deepEqual(writes, []);
    for (const width of [1440, 800, 400]) {
      await page.setViewportSize({ width, height: 900 });
      await page.evaluate(() => window.scrollTo(0, 0));
      await screenshot(page, `creator-create-${width}.png`);
    }
    await page.close();
  });
});

describe('the administration list', () => {
  it('filters by status, and decides from the list once per click', limit, async () => {
    const creator = await stack.createCreator();
    const seeded = stack.seed('games', ['pending', 'approved', 'rejected'].map((status, index) => ({
      developer_id: creator.id, title: `Liste ${status}`, slug: `liste-${index}-${Date.now() % 1e6}`, status, developer_name: 'Atelier Liste',
      published_at: status === 'approved' ? '2026-11-22T10:00:00Z' : null,
    })));
    const admin = await stack.createAdministrator();
    const page = await freshPage();
    await signIn(page, admin);
    await page.click('#adminNav');
    const mine = async () => (await rowTexts(page, 'adminList')).filter((row) => row.title.startsWith('Liste '))
      .map((row) => [row.title, row.badge, row.buttons.join(' + ')]);
    const LABELS = { pending: 'En attente', approved: 'Publié', rejected: 'Refusé' };
    const show = async (filter, count = 1) => {
      await page.click(`#adminFilters [data-filter=${filter}]`);
      await page.waitForFunction(([f, n]) => {
        const rows = [...document.querySelectorAll('#adminList .rowitem')].filter((r) => r.querySelector('b').textContent.startsWith('Liste '));
        return rows.length === n && rows.every((r) => !f || r.querySelector('.badge').textContent === f);
      }, [LABELS[filter], count]);
      return mine();
    };
    assert.deepEqual(await show('pending'), [['Liste pending', 'En attente', 'Examiner le dossier → + Approuver + Refuser']]);
    assert.deepEqual(await show('approved'), [['Liste approved', 'Publié', 'Examiner le dossier → + Refuser']]);
    assert.deepEqual(await show('rejected'), [['Liste rejected', 'Refusé', 'Examiner le dossier → + Approuver']]);
    assert.equal((await show('all', 3)).length, 3);
    // A game without any picture shows the generated one.
    assert.ok(await page.locator('#adminList .rowitem', { hasText: 'Liste pending' }).locator('img.review-cover').evaluate((img) => img.src.startsWith('data:image/svg+xml')));

    const status = (id) => JSON.parse(stack.sql(`select json_build_array(status, rejection_reason) from public.games where id = :'id'`, { id }));
    const row = (title) => page.locator('#adminList .rowitem', { hasText: title });
    // A cancelled prompt changes nothing; an empty answer is kept as it is.
    const answers = [null, ''];
    page.on('dialog', (dialog) => {
      assert.equal(dialog.message(), 'Motif du refus (visible au développeur) :');
      const answer = answers.shift();
      if (answer === null) dialog.dismiss(); else dialog.accept(answer);
    });
    await row('Liste pending').locator('button', { hasText: 'Refuser' }).click();
    assert.deepEqual(status(seeded[0].id), ['pending', null]);
    const writes = [];
    page.on('request', (request) => { if (request.method() === 'PATCH' && request.url().includes('/rest/v1/games')) writes.push(request.url()); });
    await row('Liste pending').locator('button', { hasText: 'Refuser' }).click();
    await waitForToast(page, 'Jeu refusé.');
    assert.deepEqual(status(seeded[0].id), ['rejected', '']);
    await row('Liste rejected').locator('button', { hasText: 'Approuver' }).dblclick();
    await waitForToast(page, 'Jeu publié !');
    assert.deepEqual(status(seeded[2].id), ['approved', null]);
    assert.equal(writes.length, 2, 'one update per decision');
    for (const width of [1440, 800, 400]) {
      await page.setViewportSize({ width, height: 900 });
      await screenshot(page, `creator-admin-${width}.png`);
    }
    await page.close();

    // The creator's dashboard shows no reason for the refusal with an empty one.
    const creatorPage = await freshPage();
    await signIn(creatorPage, creator);
    await creatorPage.waitForFunction(() => document.querySelectorAll('#myGames .rowitem').length === 3);
    const refused = (await rowTexts(creatorPage, 'myGames')).find((r) => r.title === 'Liste pending');
    assert.ok(refused.line.endsWith(' · 0 lancements'), refused.line);
    await creatorPage.close();
  });
});

// A ZIP build made by Debian's Python, its entries deflated in the given order (names ending in
// "/" are folders), with the manifest the page must make of it.
function releaseBuild(name, entries) {
  const buffer = execFileSync('/usr/bin/python3', ['-c', `
import json, sys, zipfile, io
out = io.BytesIO()
with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as z:
    for path, text in json.load(sys.stdin):
        z.writestr(path, text)
sys.stdout.buffer.write(out.getvalue())
`], { input: JSON.stringify(entries) });
  const files = entries.filter(([entry]) => !entry.endsWith('/'))
    .map(([entry, text]) => ({ path: entry, size: Buffer.byteLength(text), sha256: sha256(Buffer.from(text)) }));
  return { name, mimeType: 'application/zip', buffer, manifest: JSON.stringify({ files }), files };
}

const script = (version) => `#!/bin/sh\n# Les Lucioles ${version}\nexit 0\n`;
const FIRST_BUILD = releaseBuild('lucioles-1.0.zip', [
  ['Lucioles/', ''], ['Lucioles/Lucioles.exe', script('1.0')], ['Lucioles/outils/Editeur.exe', script('éditeur')],
  ['Lucioles/niveaux/1.map', 'niveau 1\n'.repeat(500)], ['Lucioles/LISEZMOI.txt', 'Bonne nuit.\n'],
]);
const SECOND_BUILD = releaseBuild('lucioles-1.1.zip', [
  ['Lucioles/', ''], ['Lucioles/Lucioles.exe', script('1.1')], ['Lucioles/outils/Editeur.exe', script('éditeur')],
  ['Lucioles/niveaux/1.map', 'niveau 1\n'.repeat(500)], ['Lucioles/niveaux/2.map', 'niveau 2\n'.repeat(700)],
]);
const NOTES = 'Deux nouveaux niveaux de nuit.\nLes lucioles suivent enfin le joueur.';

function releasesOf(gameId) {
  return JSON.parse(stack.sql(`select coalesce(json_agg(to_jsonb(r) order by r.created_at), '[]') from public.game_releases r
    where r.game_id = :'id'`, { id: gameId }));
}

const gameRow = (gameId) => JSON.parse(stack.sql(`select to_jsonb(g) from public.games g where id = :'id'`, { id: gameId }));

async function screenshots(page, name) {
  for (const width of [1440, 800, 400]) {
    await page.setViewportSize({ width, height: 900 });
    await page.evaluate(() => window.scrollTo({ top: 0, behavior: 'instant' }));
    await screenshot(page, `${name}-${width}.png`, { fullPage: true });
  }
  await page.setViewportSize({ width: 1440, height: 900 });
}

// The install_game calls a page makes from now on, read from the bridge's messages.
// The install_game calls the native side receives from now on, with their arguments as read.
function watchInstallCalls(bridge) {
  const from = bridge.calls.length;
  return async () => bridge.calls.slice(from).filter((call) => call.command === 'install_game').map((call) => call.arguments);
}

describe('the updates of a live game', () => {
  it('are sent, reviewed by their exact digest and installed only once approved', limit, async () => {
    const creator = await stack.createCreator({ displayName: 'Lou', studioName: 'Atelier Luciole' });
    const admin = await stack.createAdministrator();
    const player = await stack.createAccount({ email: uniqueEmail('joueuse'), displayName: 'Jade' });
    const page = await freshPage();
    await signIn(page, creator);

    // Version 1.0 goes with the game itself; the program list offers the desktop's own choice first.
    await page.click('.side [data-go=create]');
    await fillGame(page, { title: 'Les Lucioles', studio: 'Atelier Luciole', genre: 'Aventure', version: '1.0', description: 'Une forêt de nuit.' });
    await chooseFiles(page, { cover: pngFile('couverture.png', 320, 180, [60, 90, 200]), build: FIRST_BUILD });
    await page.waitForFunction(() => document.getElementById('gBuildFacts').textContent.includes('SHA-256'));
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#gLaunch option')].map((o) => [o.value, o.selected])),
      [['Lucioles/Lucioles.exe', true], ['Lucioles/outils/Editeur.exe', false]]);
    assert.equal(await page.textContent('#gBuildFacts'), `4 fichiers · ${(FIRST_BUILD.buffer.length / 1000).toFixed(0)} Ko · SHA-256 ${sha256(FIRST_BUILD.buffer)}`);
    await page.click('#submitGame');
    await waitForToast(page, 'Jeu envoyé à Tessaly pour validation !');
    const [{ game }] = storedGames(creator.id);
    const [first] = releasesOf(game.id);
    assert.deepEqual([first.version, first.status, first.build_path, first.build_sha256, first.build_size, first.manifest,
      first.manifest_sha256, first.launch_path], ['1.0', 'pending', game.build_path, sha256(FIRST_BUILD.buffer), FIRST_BUILD.buffer.length,
      FIRST_BUILD.manifest, sha256(FIRST_BUILD.manifest), 'Lucioles/Lucioles.exe']);

    // The administrator approves the game and its first release in one click.
    await signOutThroughPage(page);
    await signIn(page, admin);
    await page.click('#adminNav');
    await page.locator('#adminList .rowitem', { hasText: 'Les Lucioles' }).locator('button', { hasText: 'Examiner le dossier →' }).click();
    await page.waitForFunction(() => document.getElementById('adminReview').classList.contains('active'));
    assert.match(await page.locator('.review-panel', { hasText: 'Build envoyé' }).innerText(), new RegExp(sha256(FIRST_BUILD.buffer)));
    await page.click('text=✓ Approuver et publier');
    await waitForToast(page, 'Jeu approuvé et publié !');
    assert.deepEqual([gameRow(game.id).status, gameRow(game.id).version, gameRow(game.id).current_release_id], ['approved', '1.0', first.id]);

    // The creator sends 1.1 with its notes; a version already shipped is refused first.
    await signOutThroughPage(page);
    await signIn(page, creator);
    await page.waitForFunction(() => document.querySelector('#myGames .release-line')?.textContent === 'Version en ligne : 1.0');
    await page.click('#myGames button:has-text("Publier une mise à jour")');
    assert.equal(await page.textContent('#releaseTitle'), 'Publier une mise à jour de « Les Lucioles »');
    await page.fill('#rVersion', '1.0');
    await page.fill('#rNotes', NOTES);
    await page.setInputFiles('#rBuild', SECOND_BUILD);
    await page.waitForFunction(() => document.getElementById('rBuildFacts').textContent.includes('SHA-256'));
    await screenshots(page, 'releases-dashboard-form');
    await page.click('#releaseSubmit');
    await waitForToast(page, 'La version 1.0 existe déjà pour ce jeu : choisissez un autre numéro.');
    await page.fill('#rVersion', '1.1');
    await page.click('#releaseSubmit');
    await waitForToast(page, 'Mise à jour envoyée à Tessaly pour validation !');
    await page.waitForFunction(() => document.querySelector('#myGames .release-line')?.textContent.includes('1.1'));
    assert.deepEqual(await rowTexts(page, 'myGames'), [{ title: 'Les Lucioles', line: (await rowTexts(page, 'myGames'))[0].line,
      badge: 'Publié', badgeClass: 'badge approved', buttons: ['Retirer la mise à jour'] }]);
    assert.equal(await page.textContent('#myGames .release-line'), 'Version en ligne : 1.0 · Version 1.1 en attente de validation');
    assert.ok(await page.$eval('#releasePanel', (panel) => panel.classList.contains('hidden')));
    await screenshots(page, 'releases-dashboard-pending');
    const second = releasesOf(game.id)[1];
    assert.deepEqual([second.version, second.status, second.notes, second.build_sha256, second.manifest, second.launch_path],
      ['1.1', 'pending', NOTES, sha256(SECOND_BUILD.buffer), SECOND_BUILD.manifest, 'Lucioles/Lucioles.exe']);

    // Sent, its object can no longer be replaced, by a plain upload or a resumable one.
    const { token } = await apiSession(stack, creator);
    const swap = await fetch(`${stack.backendUrl}/storage/v1/object/game-builds/${second.build_path}`, {
      method: 'POST', body: 'PK swapped',
      headers: { apikey: stack.publishableKey, authorization: `Bearer ${token}`, 'content-type': 'application/zip', 'x-upsert': 'true' },
    });
    assert.equal(swap.status, 403);
    const meta = (text) => Buffer.from(text).toString('base64');
    const resumed = await fetch(`${stack.backendUrl}/storage/v1/upload/resumable`, {
      method: 'POST',
      headers: { apikey: stack.publishableKey, authorization: `Bearer ${token}`, 'tus-resumable': '1.0.0', 'x-upsert': 'true', 'upload-length': '10',
        'upload-metadata': `bucketName ${meta('game-builds')},objectName ${meta(second.build_path)},contentType ${meta('application/zip')}` },
    });
    assert.equal(resumed.status, 403);
    const signedSecond = await api(stack, 'POST', `/storage/v1/object/sign/game-builds/${second.build_path}`, { token, body: { expiresIn: 60 } });
    const kept = await fetch(`${stack.backendUrl}/storage/v1${signedSecond.body.signedURL}`);
    assert.equal(sha256(Buffer.from(await kept.arrayBuffer())), sha256(SECOND_BUILD.buffer));
    // Nobody else gets it before approval.
    const early = await api(stack, 'POST', `/storage/v1/object/sign/game-builds/${second.build_path}`, { body: { expiresIn: 60 } });
    assert.equal(early.status, 400);

    // Until approval the catalogue and a player's install still get 1.0.
    const listed = await api(stack, 'GET', `/rest/v1/games?select=version,build_path,build_sha256&id=eq.${game.id}`);
    assert.deepEqual(listed.body, [{ version: '1.0', build_path: first.build_path, build_sha256: first.build_sha256 }]);
    const home = await mkdtemp(path.join(os.tmpdir(), 'kivora-joueuse-'));
    const desktop = await GuardedBrowser.start();
    const bridge = await attachNativeBridge(desktop.context, { home });
    const installed = async () => {
      const [entry] = JSON.parse(await readFile(path.join(bridge.dataFolder, 'installed-games.json'), 'utf8'));
      return [entry.version, await readFile(entry.executable, 'utf8')];
    };
    const installThroughGamePage = async (playing) => {
      await playing.click('.side [data-go=catalog]');
      await playing.click(`#catalogGames .card:has([data-install-game="${game.id}"]) h3`);
      await playing.waitForFunction(() => document.querySelector('#gameContent h1')?.textContent === 'Les Lucioles');
      await playing.click('#gameContent aside .btn.primary');
      await waitForToast(playing, 'Installation terminée ! Raccourci Bureau créé.');
    };
    try {
      let playing = await desktop.newPage(stack.webUrl);
      await signIn(playing, player);
      let installCalls = watchInstallCalls(bridge);
      await installThroughGamePage(playing);
      assert.deepEqual(await installed(), ['1.0', script('1.0')]);
      assert.deepEqual((await installCalls()).map((call) => [call.version, call.sha256, call.launchPath, call.manifestSha256, call.manifest]),
        [['1.0', sha256(FIRST_BUILD.buffer), 'Lucioles/Lucioles.exe', sha256(FIRST_BUILD.manifest), FIRST_BUILD.manifest]]);
      await playing.close();

      // The administrator finds the update beside the new games and sees the exact digest.
      await signOutThroughPage(page);
      await signIn(page, admin);
      await page.click('#adminNav');
      await page.waitForFunction(() => document.querySelectorAll('#adminReleaseList .rowitem').length > 0);
      const waiting = stack.sql(`select count(*) from public.game_releases r join public.games g on g.id = r.game_id
        where r.status = 'pending' and g.status = 'approved'`);
      assert.equal(await page.textContent('#adminUpdates'), waiting);
      const zone = await page.evaluate(() => Intl.DateTimeFormat().resolvedOptions().timeZone);
      const sentOn = new Date(second.created_at).toLocaleDateString('fr-FR', { timeZone: zone });
      assert.deepEqual((await rowTexts(page, 'adminReleaseList')).find((row) => row.title === 'Les Lucioles'), {
        title: 'Les Lucioles', line: `Version 1.1 · en ligne : 1.0 · envoyée le ${sentOn} · ${Math.ceil(SECOND_BUILD.buffer.length / 1000)} Ko`,
        badge: 'En attente', badgeClass: 'badge pending', buttons: ['Examiner la mise à jour →'],
      });
      await screenshots(page, 'releases-admin');
      await page.locator('#adminReleaseList .rowitem', { hasText: 'Les Lucioles' }).locator('button').click();
      await page.waitForFunction(() => document.getElementById('adminReview').classList.contains('active'));
      const review = await page.evaluate(() => {
        const content = document.getElementById('reviewContent');
        const pairs = (panel) => Object.fromEntries([...panel.querySelectorAll('.review-kv')].map((kv) => [kv.children[0].textContent, kv.children[1].textContent]));
        const panels = [...content.querySelectorAll('.review-panel')];
        return {
          pill: content.querySelector('.review-hero .pill').textContent,
          line: content.querySelector('.review-hero .sub').textContent,
          panels: panels.map((panel) => panel.querySelector('h3').textContent),
          proposed: pairs(panels[0]),
          files: [...panels[0].querySelectorAll('.file-list li')].map((li) => li.textContent),
          notes: panels[1].querySelector('.review-text').textContent,
          online: pairs(panels[2]),
        };
      });
      assert.deepEqual({ ...review, proposed: { ...review.proposed, 'Date d’envoi': undefined }, online: { ...review.online, 'Publiée le': undefined } }, {
        pill: 'MISE À JOUR EN ATTENTE', line: 'Version 1.1 · Atelier Luciole', panels: ['Build proposé', 'Notes de version', 'Version en ligne'],
        proposed: {
          Version: '1.1', Taille: `${Math.ceil(SECOND_BUILD.buffer.length / 1000)} Ko (${SECOND_BUILD.buffer.length.toLocaleString('fr-FR')} octets)`,
          'Empreinte SHA-256': sha256(SECOND_BUILD.buffer), Fichiers: '4 fichiers', 'Programme lancé': 'Lucioles/Lucioles.exe', 'Date d’envoi': undefined,
        },
        files: SECOND_BUILD.files.map((file) => `${file.path}${file.size < 1000 ? '1 Ko' : `${Math.ceil(file.size / 1000)} Ko`}`),
        notes: NOTES,
        online: {
          Version: '1.0', 'Publiée le': undefined, Taille: `${Math.ceil(FIRST_BUILD.buffer.length / 1000)} Ko (${FIRST_BUILD.buffer.length.toLocaleString('fr-FR')} octets)`,
          'Empreinte SHA-256': sha256(FIRST_BUILD.buffer), Fichiers: '4 fichiers', 'Programme lancé': 'Lucioles/Lucioles.exe',
          Changements: '1 fichier modifié, 1 ajouté, 1 retiré',
        },
      });
      await screenshots(page, 'releases-review');
      // The update's review has an address of its own: a reload stays on it.
      assert.match(page.url(), /#\/administration\?release=/);
      await page.reload();
      await page.waitForFunction(() => document.getElementById('adminReview').classList.contains('active')
        && document.querySelector('#reviewContent .review-hero h2')?.textContent === 'Les Lucioles');
      await page.click('text=✓ Approuver la mise à jour');
      await waitForToast(page, 'Mise à jour approuvée et publiée !');
      await page.waitForFunction(() => document.getElementById('admin').classList.contains('active'));
      const approved = releasesOf(game.id)[1];
      assert.deepEqual([approved.status, approved.approved_sha256, approved.reviewed_by], ['approved', sha256(SECOND_BUILD.buffer), admin.id]);
      assert.deepEqual([gameRow(game.id).version, gameRow(game.id).current_release_id], ['1.1', second.id]);

      // The game page shows 1.1, its notes and 1.0 below; the player installs 1.1, its digest checked.
      // A new page of the same player, signed in still.
      playing = await desktop.newPage(stack.webUrl);
      await playing.waitForFunction(() => document.getElementById('authBtn').textContent === 'Mon espace');
      installCalls = watchInstallCalls(bridge);
      await playing.click('.side [data-go=catalog]');
      await playing.click(`#catalogGames .card:has([data-install-game="${game.id}"]) h3`);
      await playing.waitForFunction(() => !document.querySelector('#gameContent .release-notes')?.classList.contains('hidden')
        && document.querySelector('#gameContent .release-notes h3'));
      const releasedOn = (at) => playing.evaluate((value) => {
        const text = new Date(value).toLocaleDateString('fr-FR', { day: 'numeric', month: 'long', year: 'numeric' });
        return new Date(value).getDate() === 1 ? text.replace(/^1 /, '1er ') : text;
      }, at);
      const shown = await playing.evaluate(() => ({
        line: document.querySelector('#gameContent aside .release-line').textContent,
        notes: [...document.querySelectorAll('#gameContent .release-notes > *')].map((node) => node.innerText),
      }));
      assert.deepEqual(shown, {
        line: `Version 1.1 · mise à jour le ${await releasedOn(approved.reviewed_at)} · ${Math.ceil(SECOND_BUILD.buffer.length / 1000)} Ko`,
        notes: ['Nouveautés', `1.1 · ${await releasedOn(approved.reviewed_at)}`, NOTES, 'Versions précédentes', `1.0 · ${await releasedOn(first.reviewed_at ?? releasesOf(game.id)[0].reviewed_at)}`],
      });
      await screenshots(playing, 'releases-game');
      // 1.0 is installed here: the game page offers the update.
      assert.deepEqual(await playing.evaluate(() => [...document.querySelectorAll('#gameContent aside .install-control > *')].map((e) => e.textContent)),
        ['↻ Mettre à jour', '1.0 → 1.1']);
      await playing.click('#gameContent aside .btn.primary');
      await waitForToast(playing, 'Mise à jour terminée : Les Lucioles 1.1.');
      assert.deepEqual(await installed(), ['1.1', script('1.1')]);
      assert.deepEqual((await installCalls()).map((call) => [call.version, call.sha256, call.launchPath, call.manifestSha256]),
        [['1.1', sha256(SECOND_BUILD.buffer), 'Lucioles/Lucioles.exe', sha256(SECOND_BUILD.manifest)]]);
      desktop.assertClean();
      await playing.close();
    } finally {
      await desktop.stop();
      await bridge.stop();
      await removeFolder(home);
    }

    // A waiting update can be withdrawn; the game stays at its current release.
    await signOutThroughPage(page);
    await signIn(page, creator);
    await page.waitForFunction(() => document.querySelector('#myGames .release-line')?.textContent === 'Version en ligne : 1.1');
    await page.click('#myGames button:has-text("Publier une mise à jour")');
    await page.fill('#rVersion', '1.2');
    await page.setInputFiles('#rBuild', { ...FIRST_BUILD, name: 'lucioles-1.2.zip' });
    await page.click('#releaseSubmit');
    await waitForToast(page, 'Mise à jour envoyée à Tessaly pour validation !');
    page.once('dialog', (dialog) => dialog.accept());
    await page.click('#myGames button:has-text("Retirer la mise à jour")');
    await waitForToast(page, 'Mise à jour retirée.');
    await page.waitForFunction(() => document.querySelector('#myGames .release-line')?.textContent === 'Version en ligne : 1.1');
    assert.deepEqual(releasesOf(game.id).map((release) => [release.version, release.status]), [['1.0', 'approved'], ['1.1', 'approved']]);
    assert.equal(gameRow(game.id).version, '1.1');
    await page.close();
  });
});
