// The player's side of the page in headless Chromium, served by kivora-web and talking to the
// local backend with a catalogue published as creators publish: the catalogue, home page and
// favourites, the game page, the studios, the library and the install flow, first in an ordinary
// browser, then with the desktop application's bridge backed by the real command handler
// (kivora-invoke --serve): signed address, download with progress, cancel, unpack, shortcut,
// registry, launch and uninstall; the installed state on every page, running games, play time, a
// game that fails at start, and updates that keep the player's files. Every test ends with no content-policy violation, no uncaught
// error and no request that left 127.0.0.1.
import assert from 'node:assert/strict';
import { access, chmod, mkdir, mkdtemp, readFile, readdir, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, afterEach, before, describe, it } from 'node:test';
import {
  BuildGate, approveRelease, demoMedia, evidenceBuild, publishGame, publishRelease, removeFolder,
} from './lib/catalogue.mjs';
import { installBridgeTraps } from './lib/bridge-traps.mjs';
import { attachNativeBridge } from './lib/native-bridge.mjs';
import { GuardedBrowser, signInThroughPage, uniqueEmail, waitForToast } from './lib/page-stack.mjs';
import { activePage, openFreshPage, pageSuite, screenshot } from './lib/page-suite.mjs';
import { freePort, waitFor } from './lib/processes.mjs';

// A fresh page is ready once the catalogue has been read, whatever it holds.
const suite = pageSuite({
  backendPort: await freePort(),
  ready: () => document.getElementById('catalogCount').textContent !== 'Chargement du catalogue…',
});
const { stack, browser, freshPage } = suite;
const gate = suite.beside(new BuildGate(stack));
const limit = { timeout: 240_000 };

const DAY = 86_400_000;
const daysAgo = (days) => new Date(Date.now() - days * DAY).toISOString();
const publicUrl = (bucket, objectPath) => `${stack.backendUrl}/storage/v1/object/public/${bucket}/${objectPath}`;

// The catalogue of these tests, in the order the backend lists it (newest publication first, a
// game without a date last), and what its creators' studio pages say.
const catalogue = {};
async function publishCatalogue() {
  const media = await demoMedia();
  const lumen = await stack.createCreator({ email: uniqueEmail('lumen') });
  stack.sql(`update public.profiles set country = 'France', bio = 'Un atelier qui aime la lumière.',
    website_url = 'https://lumen.example/', discord_url = 'https://discord.example/lumen' where id = :'id'`, { id: lumen.id });
  const solo = await stack.createAccount({ email: uniqueEmail('solo'), displayName: 'Noé Solo' });
  const first = await media.pictures(0);
  catalogue.abysses = await publishGame(stack, lumen, {
    title: 'Lumière des Abysses', genre: 'Aventure', featured: true, tagline: 'Une seule lanterne.',
    description: 'Une plongeuse perd son équipe.\n\nTrois heures d’exploration.', version: '1.2.0',
    platforms: ['Windows', 'Linux'], age_rating: 'PEGI 7', developer_name: 'Nom Caché',
    website_url: 'https://abysses.example/', discord_url: 'https://discord.example/abysses',
    download_url: 'https://abysses.example/jeu.zip', published_at: daysAgo(1),
    media: {
      ...first, screenshots: [[first.screenshots[0], 2, 'Capture deux'], [first.screenshots[1], 0, ''], [first.screenshots[2], 1, 'Capture un']],
      trailer: await media.trailer(), trailerTitle: 'Bande-annonce officielle',
    },
    build: evidenceBuild('Abysses', 'abysses-a-tourne.txt', 3_000_000),
  });
  catalogue.zebre = await publishGame(stack, solo, {
    title: 'Zèbre Rapide', genre: 'Course', published_at: daysAgo(2),
    download_url: 'javascript:alert(1)', website_url: 'javascript:alert(2)', discord_url: 'ftp://discord.example/',
  });
  catalogue.verre = await publishGame(stack, lumen, {
    title: 'Éclat de Verre', genre: 'RPG', published_at: daysAgo(3), media: await media.pictures(1),
    build: evidenceBuild('Verre', 'verre.txt'), build_sha256: '0'.repeat(64),
  });
  catalogue.sansVersion = await publishGame(stack, lumen, {
    title: 'Sans Version', slug: '', version: '', genre: 'RPG', published_at: daysAgo(4),
    build: evidenceBuild('SansVersion', 'sans-version.txt'),
  });
  catalogue.abeille = await publishGame(stack, solo, { title: 'abeille', download_url: 'https://abeille.example/jeu.zip' });
  await publishGame(stack, lumen, { title: 'Rempart en attente', status: 'pending' });
  Object.assign(catalogue, { lumen, solo });
}

const titlesIn = (page, selector) => page.evaluate((s) => [...document.querySelectorAll(`${s} .card h3`)].map((h) => h.textContent), selector);
const text = (page, selector) => page.evaluate((s) => document.querySelector(s)?.textContent, selector);

const events = (game, type) => Number(stack.sql(
  `select count(*) from public.game_events where game_id = :'id' and event_type = :'type'`, { id: game.id, type }));

// A card as the player sees it: its texts, pictures and its one action.
const cardOf = (page, selector, title) => page.evaluate(([s, t]) => {
  const card = [...document.querySelectorAll(`${s} .card`)].find((c) => c.querySelector('h3').textContent === t);
  const [art, icon] = card.querySelectorAll('img');
  const favourite = card.querySelector('.fav-btn');
  const actions = [...card.querySelector('.card-actions').querySelectorAll('a, button')];
  return {
    kicker: card.querySelector('.kicker').textContent,
    creator: card.querySelector('.cardbody > .muted').textContent,
    foot: [...card.querySelectorAll('.cardfoot span')].map((e) => `${e.className}:${e.textContent}`),
    art: [art.className, art.getAttribute('src'), art.alt, art.loading, art.decoding],
    icon: [icon.className, icon.getAttribute('src'), icon.alt, icon.loading],
    favourite: [favourite.className, favourite.textContent, favourite.title, favourite.getAttribute('aria-label')],
    actions: actions.map((a) => [a.tagName, a.className, a.textContent, a.disabled ?? null, a.getAttribute('href'), a.getAttribute('rel'), a.target || null]),
  };
}, [selector, title]);

describe('an empty catalogue', () => {
  it('says so on the home page, the catalogue and the studio directory', limit, async () => {
    const page = await freshPage();
    assert.deepEqual(await page.evaluate(() => ({
      popular: document.querySelector('#popularGames .empty')?.textContent,
      latest: document.querySelector('#homeGames .empty')?.textContent,
      spotlight: document.getElementById('homeSpotlight').children.length,
      count: document.getElementById('catalogCount').textContent,
      tabs: [...document.querySelectorAll('#filters .tab')].map((t) => `${t.className}:${t.textContent}`),
      catalogue: document.querySelector('#catalogGames .empty')?.textContent,
      toggle: document.getElementById('favoritesToggle').textContent,
    })), {
      popular: 'Les jeux mis en avant apparaîtront ici après validation.',
      latest: 'Le catalogue se remplit bientôt. Les jeux approuvés apparaîtront ici.',
      spotlight: 0,
      count: '0 jeu affiché',
      tabs: ['tab active:Tous'],
      catalogue: 'Aucun jeu ne correspond à votre recherche.',
      toggle: '◇ Mes favoris',
    });
    await page.click('.side [data-go=studios]');
    await page.waitForSelector('#studioGrid .empty');
    assert.equal(await text(page, '#studioGrid .empty'), 'Les pages de studios apparaîtront dès qu’un jeu sera publié.');
    await page.close();
  });
});

describe('catalogue and home page', () => {
  before(publishCatalogue);

  it('reads the approved games by name of column, newest publication first, into the home page and the catalogue', limit, async () => {
    const page = await browser.newPage();
    const reads = [];
    page.on('request', (request) => {
      const address = new URL(request.url());
      if (address.pathname === '/rest/v1/games') reads.push(Object.fromEntries(address.searchParams));
    });
    await page.goto(stack.webUrl);
    await page.evaluate(() => localStorage.clear());
    await page.waitForFunction(() => document.getElementById('catalogCount').textContent === '5 jeux affichés');
    assert.equal(reads.length, 1);
    // A short first page, which the home page shows while any further rows are read.
    assert.deepEqual({ ...reads[0], select: reads[0].select.split(',').slice(0, 3) }, {
      select: ['id', 'title', 'slug'], status: 'eq.approved', order: 'published_at.desc.nullslast,id.asc', offset: '0', limit: '100',
    });
    assert.doesNotMatch(reads[0].select, /\*|developer_notes|status|rejection_reason/);

    // The editorial selection holds the featured games only.
    assert.deepEqual(await titlesIn(page, '#popularGames'), ['Lumière des Abysses']);
    assert.deepEqual(await titlesIn(page, '#homeGames'), ['Lumière des Abysses', 'Zèbre Rapide', 'Éclat de Verre', 'Sans Version']);
    const trailer = catalogue.abysses.id && stack.sql(`select storage_path from public.game_videos where game_id = :'id'`, { id: catalogue.abysses.id });
    assert.deepEqual(await page.evaluate(() => {
      const band = document.querySelector('#homeSpotlight > .video-feature');
      const video = band.querySelector('video');
      return {
        video: [video.getAttribute('src'), video.controls, video.preload, video.hasAttribute('playsinline')],
        texts: [...band.querySelectorAll('.pill, h2, p.sub, button.btn.primary')].map((e) => e.textContent),
      };
    }), {
      video: [publicUrl('game-videos', trailer), true, 'metadata', true],
      texts: ['BANDE-ANNONCE À LA UNE', 'Lumière des Abysses', 'Bande-annonce officielle', 'Découvrir le jeu →'],
    });

    await page.click('.side [data-go=catalog]');
    // The catalogue sorts by publication again, taking the creation date of a game without one.
    assert.deepEqual(await titlesIn(page, '#catalogGames'), ['abeille', 'Lumière des Abysses', 'Zèbre Rapide', 'Éclat de Verre', 'Sans Version']);
    const { abysses } = catalogue;
    assert.deepEqual(await cardOf(page, '#catalogGames', 'Lumière des Abysses'), {
      kicker: 'Aventure',
      creator: 'Atelier Lumen',
      foot: ['free:GRATUIT', 'card-link:Voir le jeu →'],
      art: ['art', publicUrl('game-media', abysses.banner_path), 'Visuel de Lumière des Abysses', 'lazy', 'async'],
      icon: ['game-icon', publicUrl('game-media', abysses.icon_path), 'Icône Lumière des Abysses', 'lazy'],
      favourite: ['fav-btn', '◇', 'Ajouter aux favoris', 'Ajouter aux favoris'],
      actions: [['BUTTON', 'btn primary small', '↓ Installer', false, null, null, null]],
    });
    const zebre = await cardOf(page, '#catalogGames', 'Zèbre Rapide');
    assert.deepEqual([zebre.creator, zebre.art[1].slice(0, 26), zebre.actions], ['Noé Solo', 'data:image/svg+xml;charset',
      [['BUTTON', 'btn ghost small', 'Build Windows indisponible', true, null, null, null]]]);
    assert.deepEqual((await cardOf(page, '#catalogGames', 'abeille')).actions,
      [['A', 'btn primary small', '↓ Télécharger', null, 'https://abeille.example/jeu.zip', 'noopener noreferrer', '_blank']]);
    assert.equal((await cardOf(page, '#catalogGames', 'abeille')).kicker, 'Indépendant');

    // The download link counts a download; its click reaches neither the card nor another site.
    await page.evaluate(() => {
      window.addEventListener('click', (event) => event.preventDefault(), { capture: true, once: true });
      [...document.querySelectorAll('#catalogGames .card a')].find((a) => a.textContent === '↓ Télécharger').click();
    });
    await waitFor('the download event', () => events(catalogue.abeille, 'download') === 1);
    assert.deepEqual(await activePage(page), ['catalog']);
    await page.close();
  });

  it('filters by genre, search and favourites, sorts in French and counts in French', limit, async () => {
    const page = await freshPage();
    await page.click('.side [data-go=catalog]');
    const tab = (name) => page.click(`#filters .tab:text-is("${name}")`);
    const search = (value) => page.fill('#search', value);
    const sort = (value) => page.selectOption('#catalogSort', value);
    // [step, titles shown, count]
    const steps = [
      [() => tab('RPG'), ['Éclat de Verre', 'Sans Version'], '2 jeux affichés'],
      [() => tab('Course'), ['Zèbre Rapide'], '1 jeu affiché'],
      [() => tab('Tous'), ['abeille', 'Lumière des Abysses', 'Zèbre Rapide', 'Éclat de Verre', 'Sans Version'], '5 jeux affichés'],
      [() => search(' LUMEN '), ['Lumière des Abysses', 'Éclat de Verre', 'Sans Version'], '3 jeux affichés'],
      [() => search('caché'), [], '0 jeu affiché'],
      [() => search('eclat'), ['Éclat de Verre'], '1 jeu affiché'], // accents are folded on both sides
      [() => search('éclat'), ['Éclat de Verre'], '1 jeu affiché'],
      [() => search('noé'), ['abeille', 'Zèbre Rapide'], '2 jeux affichés'],
      [() => search(''), ['abeille', 'Lumière des Abysses', 'Zèbre Rapide', 'Éclat de Verre', 'Sans Version'], '5 jeux affichés'],
      [() => sort('az'), ['abeille', 'Éclat de Verre', 'Lumière des Abysses', 'Sans Version', 'Zèbre Rapide'], '5 jeux affichés'],
      [() => sort('za'), ['Zèbre Rapide', 'Sans Version', 'Lumière des Abysses', 'Éclat de Verre', 'abeille'], '5 jeux affichés'],
      [() => sort('featured'), ['Lumière des Abysses', 'Zèbre Rapide', 'Éclat de Verre', 'Sans Version', 'abeille'], '5 jeux affichés'],
      [() => tab('RPG'), ['Éclat de Verre', 'Sans Version'], '2 jeux affichés'],
    ];
    for (const [index, [step, titles, count]] of steps.entries()) {
      await step();
      assert.deepEqual(await titlesIn(page, '#catalogGames'), titles, `step ${index}`);
      assert.equal(await text(page, '#catalogCount'), count, `step ${index}`);
    }
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#filters .tab')].map((t) => `${t.className}:${t.textContent}`)),
      ['tab:Tous', 'tab:Aventure', 'tab:Course', 'tab active:RPG']);
    assert.equal(await text(page, '#catalogGames .empty'), undefined);
    await search('rien de tel');
    assert.equal(await text(page, '#catalogGames .empty'), 'Aucun jeu ne correspond à votre recherche.');

    // Typing on another page opens the catalogue with the text applied.
    await tab('Tous');
    await page.click('.side [data-go=home]');
    await page.fill('#search', '');
    await page.type('#search', 'zèbre');
    assert.deepEqual(await activePage(page), ['catalog']);
    assert.deepEqual(await titlesIn(page, '#catalogGames'), ['Zèbre Rapide']);
    await page.close();
  });

  it('keeps favourites as text ids on this device, whatever was stored before', limit, async () => {
    const page = await freshPage();
    for (const stored of ['null', '{}', '5', 'pas du json']) {
      await page.evaluate((value) => localStorage.setItem('kivora_favorites_v1', value), stored);
      await page.reload();
      await page.waitForFunction(() => document.getElementById('catalogCount').textContent === '5 jeux affichés');
      const glyphs = await page.evaluate(() => [...document.querySelectorAll('#catalogGames .fav-btn')].map((b) => b.textContent));
      assert.deepEqual([...new Set(glyphs)], ['◇'], stored);
    }
    await page.click('.side [data-go=catalog]');
    await page.click('#favoritesToggle');
    assert.deepEqual(await page.evaluate(() => [document.getElementById('favoritesToggle').textContent,
      document.getElementById('favoritesToggle').className, document.querySelector('#catalogGames .empty').textContent]),
    ['◆ Favoris uniquement', 'btn ghost small primary', 'Votre liste est vide. Ajoutez des jeux avec le symbole ◇ sur leur vignette.']);
    await page.click('#favoritesToggle');

    const favouriteOf = (selector, title) => page.evaluate(([s, t]) => {
      const card = [...document.querySelectorAll(`${s} .card`)].find((c) => c.querySelector('h3').textContent === t);
      const button = card.querySelector('.fav-btn');
      return [button.className, button.textContent, button.title, button.getAttribute('aria-label')];
    }, [selector, title]);
    await page.click('#catalogGames .card:has(h3:text-is("Lumière des Abysses")) .fav-btn');
    await waitForToast(page, 'Ajouté à vos favoris.');
    assert.deepEqual(await activePage(page), ['catalog'], 'the click does not open the game');
    assert.equal(await page.evaluate(() => localStorage.getItem('kivora_favorites_v1')), JSON.stringify([String(catalogue.abysses.id)]));
    assert.deepEqual(await favouriteOf('#catalogGames', 'Lumière des Abysses'), ['fav-btn active', '◆', 'Retirer des favoris', 'Retirer des favoris']);
    assert.deepEqual(await favouriteOf('#popularGames', 'Lumière des Abysses'), ['fav-btn active', '◆', 'Retirer des favoris', 'Retirer des favoris']);
    await page.click('#favoritesToggle');
    assert.deepEqual(await titlesIn(page, '#catalogGames'), ['Lumière des Abysses']);
    await page.click('#favoritesToggle');

    // A studio page's card, which no rendering of the catalogue rebuilds, shows the change too.
    await page.click('.side [data-go=studios]');
    await page.click('#studioGrid .studio-card:has(h3:text-is("Atelier Lumen"))');
    await page.waitForSelector('#studio.active');
    await page.click('#studioContent .card:has(h3:text-is("Lumière des Abysses")) .fav-btn');
    await waitForToast(page, 'Retiré des favoris.');
    assert.deepEqual(await favouriteOf('#studioContent', 'Lumière des Abysses'), ['fav-btn', '◇', 'Ajouter aux favoris', 'Ajouter aux favoris']);
    await page.click('#studioContent .card:has(h3:text-is("Éclat de Verre")) .fav-btn');
    await waitForToast(page, 'Ajouté à vos favoris.');
    assert.deepEqual(await favouriteOf('#studioContent', 'Éclat de Verre'), ['fav-btn active', '◆', 'Retirer des favoris', 'Retirer des favoris']);
    assert.equal(await page.evaluate(() => localStorage.getItem('kivora_favorites_v1')), JSON.stringify([String(catalogue.verre.id)]));
    await page.close();
  });

  it('falls back to separate reads of the relations, and keeps what it showed when nothing can be read', limit, async () => {
    const page = await browser.newPage();
    const failing = (withRelations) => (address) => address.pathname === '/rest/v1/games' &&
      (address.searchParams.get('select') ?? '').includes('profiles(') === withRelations;
    const refuse = (route) => route.fulfill({
      status: 400, contentType: 'application/json',
      headers: { 'access-control-allow-origin': '*' },
      body: JSON.stringify({ code: 'PGRST100', details: null, hint: null, message: 'relation refusée' }),
    });
    await page.route(failing(true), refuse);
    const warnings = [];
    page.on('console', (message) => { if (message.type() === 'warning') warnings.push(message.text()); });
    await page.goto(stack.webUrl);
    await page.waitForFunction(() => document.getElementById('catalogCount').textContent === '5 jeux affichés');
    assert.ok(warnings.some((w) => w.startsWith('Chargement catalogue avec relations indisponible, essai simple :')), warnings.join('\n'));
    // Newest creation first on this path; the relations read on their own give pictures and names.
    assert.deepEqual(await titlesIn(page, '#homeGames'), ['abeille', 'Sans Version', 'Éclat de Verre', 'Zèbre Rapide']);
    const card = await cardOf(page, '#popularGames', 'Lumière des Abysses');
    assert.deepEqual([card.creator, card.art[1]], ['Atelier Lumen', publicUrl('game-media', catalogue.abysses.banner_path)]);
    assert.equal(await page.locator('#homeSpotlight video').count(), 1);

    await page.route(failing(false), refuse);
    await page.click('.side [data-go=catalog]');
    // What was shown stays; what the service's operator should check goes to the console only.
    await waitForToast(page, 'Impossible d’actualiser le catalogue : les jeux affichés peuvent ne plus être à jour.');
    assert.equal(await text(page, '#catalogCount'), '5 jeux affichés');
    await page.reload();
    // The reload stays on the catalogue; the home page holds the same message.
    await page.waitForSelector('#catalogGames .unavailable');
    assert.deepEqual(await page.evaluate(() => [document.getElementById('catalogCount').textContent,
      document.querySelector('#homeSpotlight .unavailable p').textContent,
      [...document.querySelectorAll('#popularGames, #homeGames')].map((g) => g.parentElement.classList.contains('hidden'))]),
    ['Catalogue indisponible', 'Le catalogue n’a pas pu être chargé : aucun jeu n’est affiché pour le moment. Vérifiez votre connexion à Internet.',
      [true, true]]);
    assert.ok(warnings.length > 0);
    await page.close();
  });

  it('reads a catalogue of more than a thousand games page by page', limit, async () => {
    stack.sql(`insert into public.games (developer_id, title, slug, genre, status, published_at, description, platforms)
      select :'id', 'Ancien ' || n, 'ancien-' || n, 'Archive', 'approved', now() - interval '30 days' - n * interval '1 minute',
             'Une chronique oubliée, numéro ' || n || '.', array['Windows', 'Linux']
      from generate_series(1, 1100) n`, { id: catalogue.solo.id });
    try {
      const page = await browser.newPage();
      const offsets = [];
      page.on('request', (request) => {
        const address = new URL(request.url());
        if (address.pathname === '/rest/v1/games') offsets.push(address.searchParams.get('offset'));
      });
      await page.goto(stack.webUrl);
      await page.waitForFunction(() => document.getElementById('catalogCount').textContent === '1105 jeux affichés');
      assert.deepEqual(offsets, ['0', '100', '1100']);
      await page.click('.side [data-go=catalog]');
      await page.click('#filters .tab:text-is("Archive")');
      assert.equal(await text(page, '#catalogCount'), '1100 jeux affichés');
      // Only the rows near the viewport are in the document; the scrollbar spans them all, and
      // scrolling brings the others, in order, with no request.
      const numbers = async () => (await titlesIn(page, '#catalogGames')).map((t) => Number(t.replace('Ancien ', '')));
      const consecutive = (list) => list.every((n, i) => i === 0 || n === list[i - 1] + 1);
      const atTop = await numbers();
      assert.ok(atTop.length >= 8 && atTop.length < 100 && atTop[0] === 1 && consecutive(atTop), atTop.join(' '));
      const requests = offsets.length;
      const { columns, height } = await page.evaluate(() => ({
        columns: getComputedStyle(document.getElementById('catalogGames')).gridTemplateColumns.split(' ').length,
        height: document.getElementById('catalogGames').getBoundingClientRect().height,
      }));
      const stride = await page.evaluate(() => {
        const cards = document.querySelectorAll('#catalogGames .card');
        return cards[cards.length - 1].getBoundingClientRect().top - cards[0].getBoundingClientRect().top;
      }) / (Math.ceil(atTop.length / columns) - 1);
      assert.ok(Math.abs(height - Math.ceil(1100 / columns) * stride) < stride, `${height} px for ${columns} columns of ${stride} px`);
      // Half-way down, the games half-way through the list; at the end, the last one; back at the top, the first.
      for (const [share, from, to] of [[0.5, 450, 650], [1, 1000, 1100], [0, 1, 100]]) {
        await page.evaluate((s) => window.scrollTo({ top: s * document.documentElement.scrollHeight, behavior: 'instant' }), share);
        await page.waitForFunction(([low, high]) => {
          const titles = [...document.querySelectorAll('#catalogGames .card h3')].map((h) => Number(h.textContent.replace('Ancien ', '')));
          return titles.length > 0 && titles[0] >= low && titles.at(-1) <= high;
        }, [from, to]);
        const shown = await numbers();
        assert.ok(consecutive(shown) && shown.length < 100, shown.join(' '));
        if (share === 1) assert.equal(shown.at(-1), 1100);
        if (share === 0) assert.equal(shown[0], 1);
        // The cards in the document are those around the viewport: one of them is in it.
        assert.ok(await page.evaluate(() => [...document.querySelectorAll('#catalogGames .card')]
          .some((c) => c.getBoundingClientRect().top < window.innerHeight && c.getBoundingClientRect().bottom > 0)));
      }
      assert.equal(offsets.length, requests);

      // Past its first page the list holds what the cards show: the search reads the descriptions
      // once it is used, and a game's page the rest of its record when it opens.
      await page.fill('#search', 'chronique');
      await page.waitForFunction(() => document.getElementById('catalogCount').textContent === '1100 jeux affichés');
      await page.fill('#search', 'ancien 1099');
      await page.waitForFunction(() => document.getElementById('catalogCount').textContent === '1 jeu affiché');
      await page.click('#catalogGames .card-title');
      await page.waitForFunction(() => document.querySelector('#game.active #gameContent h1')?.textContent === 'Ancien 1099');
      const gamePage = () => page.evaluate(() => [document.querySelector('#gameContent .detail-text').textContent,
        document.querySelector('#gameContent aside p.muted').textContent]);
      assert.deepEqual(await gamePage(), ['Une chronique oubliée, numéro 1099.', 'Version — · Windows, Linux · Tout public']);
      // A game's record that cannot be read: its address says so, with "Réessayer".
      const refuseRecord = (route) => route.fulfill({ status: 500, contentType: 'application/json', body: JSON.stringify({ message: 'indisponible' }) });
      const oneGame = (address) => address.pathname === '/rest/v1/games' && address.searchParams.has('id');
      await page.route(oneGame, refuseRecord);
      await page.evaluate(() => { location.hash = '#/jeu/ancien-1000'; });
      await page.waitForSelector('#game.active #gameContent .unavailable');
      assert.equal(await text(page, '#gameContent .unavailable p'), 'Ce jeu n’a pas pu être chargé. Vérifiez votre connexion à Internet.');
      await page.unroute(oneGame, refuseRecord);
      await page.click('#gameContent .unavailable button:text-is("Réessayer")');
      await page.waitForFunction(() => document.querySelector('#game.active #gameContent h1')?.textContent === 'Ancien 1000');
      // The same address after a reload.
      await page.reload();
      await page.waitForFunction(() => document.querySelector('#game.active #gameContent h1')?.textContent === 'Ancien 1000');
      assert.deepEqual(await gamePage(), ['Une chronique oubliée, numéro 1000.', 'Version — · Windows, Linux · Tout public']);
      await page.click('.side [data-go=studios]');
      await page.waitForFunction(() => document.querySelector('#studioGrid .studio-card .pill')?.textContent === '1102 jeux publiés');
      await page.close();
    } finally {
      stack.sql(`delete from public.games where slug like 'ancien-%'`);
    }
  });
});

describe('game page', () => {
  // The right-hand panel's lines and actions.
  const information = (page) => page.evaluate(() => {
    const aside = document.querySelector('#gameContent aside.panel');
    return {
      lines: [...aside.querySelectorAll(':scope > h3, :scope > p')].map((e) => `${e.className || e.localName}:${e.textContent}`),
      actions: [...aside.querySelectorAll('a, button')].map((e) => [e.tagName, e.className, e.textContent, e.getAttribute('href'), e.getAttribute('rel')]),
    };
  });

  it('shows a game in full, with every action its record allows', limit, async () => {
    const page = await freshPage();
    await page.click('#popularGames .card:has(h3:text-is("Lumière des Abysses"))');
    assert.deepEqual(await activePage(page), ['game']);
    const { abysses } = catalogue;
    const shown = await page.evaluate(() => {
      const hero = document.querySelector('#gameContent > .detailhero');
      const icon = hero.querySelector('.detail-title-row > img.detail-icon');
      const left = document.querySelector('#gameContent .detailcols > .panel');
      return {
        // The banner picture takes the top, with nothing written over it.
        background: hero.querySelector('.detail-art').style.backgroundImage,
        icon: [icon.getAttribute('src'), icon.alt],
        head: [...hero.querySelectorAll('.pill, h1, p.sub')].map((e) => e.textContent),
        left: [...left.querySelectorAll(':scope > h3, :scope > p.sub')].map((e) => e.textContent),
        shots: [...left.querySelectorAll('.shots > .shot > img')].map((i) => [i.getAttribute('src').split('/').pop(), i.alt, i.loading]),
        videos: [...left.querySelectorAll(':scope > .game-video > video')].map((v) => [v.getAttribute('src').split('/').pop(), v.controls, v.preload]),
      };
    });
    assert.deepEqual(shown, {
      background: `linear-gradient(rgba(13, 16, 25, 0) 55%, rgba(13, 16, 25, 0.55)), url("${publicUrl('game-media', abysses.banner_path)}")`,
      icon: [publicUrl('game-media', abysses.icon_path), 'Icône Lumière des Abysses'],
      head: ['JEU INDÉPENDANT', 'Lumière des Abysses', 'Une seule lanterne.'],
      left: ['À propos du jeu', 'Une plongeuse perd son équipe.\n\nTrois heures d’exploration.'],
      shots: [['screenshot-1.jpg', 'Capture de Lumière des Abysses', 'lazy'], ['screenshot-2.jpg', 'Capture un', 'lazy'], ['screenshot-0.jpg', 'Capture deux', 'lazy']],
      videos: [['trailer.webm', true, 'metadata']],
    });
    assert.deepEqual(await information(page), {
      lines: ['h3:Informations', 'sub:Atelier Lumen · Aventure', 'muted:Version 1.2.0 · Windows, Linux · PEGI 7'],
      actions: [
        ['BUTTON', 'btn ghost small', 'Voir le studio →', null, null],
        ['BUTTON', 'btn primary small', 'Installer le jeu ↓', null, null],
        ['A', 'btn ghost small', 'Site officiel ↗', 'https://abysses.example/', 'noopener'],
        ['A', 'btn primary small', 'Télécharger le jeu ↓', 'https://abysses.example/jeu.zip', 'noopener noreferrer'],
        ['A', 'btn ghost small', 'Rejoindre la communauté ↗', 'https://discord.example/abysses', 'noopener'],
        ['BUTTON', 'btn ghost small', '◇ Ajouter aux favoris', null, null],
      ],
    });

    // [game, its information lines, its actions' texts]
    const cases = [
      [catalogue.zebre, ['h3:Informations', 'sub:Noé Solo · Course', 'muted:Version — · — · Tout public', 'hint:Installation en attente : le studio doit ajouter un build Windows ZIP.'],
        ['Voir le studio →', '◇ Ajouter aux favoris']],
      [catalogue.abeille, ['h3:Informations', 'sub:Noé Solo · Indépendant', 'muted:Version — · — · Tout public'],
        ['Voir le studio →', 'Télécharger le jeu ↓', '◇ Ajouter aux favoris']],
      [catalogue.sansVersion, ['h3:Informations', 'sub:Atelier Lumen · RPG', 'muted:Version — · — · Tout public'],
        ['Voir le studio →', 'Installer le jeu ↓', '◇ Ajouter aux favoris']],
    ];
    for (const [game, lines, actions] of cases) {
      await page.click('.side [data-go=catalog]');
      await page.click(`#catalogGames .card:has(h3:text-is("${game.title}"))`);
      const seen = await information(page);
      assert.deepEqual([seen.lines, seen.actions.map((a) => a[2])], [lines, actions], game.title);
    }
    // No picture at all: the generated one as banner and icon, and an empty screenshot strip.
    assert.deepEqual(await page.evaluate(() => {
      const hero = document.querySelector('#gameContent > .detailhero');
      return [/url\("data:image\/svg\+xml;charset=utf-8,/.test(hero.style.backgroundImage),
        hero.querySelector('img').getAttribute('src').startsWith('data:image/svg+xml'), document.querySelectorAll('#gameContent .shots img').length];
    }), [true, true, 0]);

    // The favourite button, twice: its text follows, each notification replaces the last.
    await page.click('#gameContent aside button:text-is("◇ Ajouter aux favoris")');
    await waitForToast(page, 'Ajouté à vos favoris.');
    await page.click('#gameContent aside button:text-is("◆ Retirer des favoris")');
    await waitForToast(page, 'Retiré des favoris.');
    assert.equal(await page.locator('#gameContent aside button:text-is("◇ Ajouter aux favoris")').count(), 1);

    // "← Retour" leads to the catalogue; the public download counts a download.
    await page.click('#game [data-open-page=catalog]');
    assert.deepEqual(await activePage(page), ['catalog']);
    await page.click('#catalogGames .card:has(h3:text-is("abeille"))');
    const downloads = events(catalogue.abeille, 'download');
    await page.evaluate(() => {
      window.addEventListener('click', (event) => event.preventDefault(), { capture: true, once: true });
      document.querySelector('#gameContent aside a.btn.primary').click();
    });
    await waitFor('the download event', () => events(catalogue.abeille, 'download') === downloads + 1);
    await page.close();
  });

  it('counts one view per game and page load, and opens the studio, or says why not', limit, async () => {
    const { verre } = catalogue;
    const before = events(verre, 'view');
    const page = await freshPage();
    for (let round = 0; round < 3; round += 1) {
      await page.click('.side [data-go=catalog]');
      await page.click('#catalogGames .card:has(h3:text-is("Éclat de Verre"))');
      assert.deepEqual(await activePage(page), ['game']);
    }
    // A reload stays on the game's page: a new page load, a new view; opening it again from the
    // home page in the same load adds none.
    await page.reload();
    await page.waitForFunction(() => document.getElementById('catalogCount').textContent === '5 jeux affichés');
    await page.waitForSelector('#game.active #gameContent h1');
    await page.click('.side [data-go=home]');
    await page.click('#homeGames .card:has(h3:text-is("Éclat de Verre"))');
    await waitFor('two view events', () => events(verre, 'view') === before + 2);

    await page.click('#gameContent aside button:text-is("Voir le studio →")');
    await page.waitForSelector('#studio.active');
    assert.equal(await text(page, '#studioContent h1.h1'), 'Atelier Lumen');

    // A creator whose public entry is gone: the game page stays, with the reason.
    stack.sql(`delete from public.public_studios where id = :'id'`, { id: catalogue.solo.id });
    try {
      await page.click('.side [data-go=catalog]');
      await page.click('#catalogGames .card:has(h3:text-is("Zèbre Rapide"))');
      await page.click('#gameContent aside button:text-is("Voir le studio →")');
      await waitForToast(page, 'Ce profil public est indisponible.');
      assert.deepEqual(await activePage(page), ['game']);
    } finally {
      stack.sql(`select private.sync_public_studio(:'id')`, { id: catalogue.solo.id });
    }
    await page.close();
  });
});

describe('studios', () => {
  it('lists the public studios and shows each with its games', limit, async () => {
    const page = await freshPage();
    await page.click('.side [data-go=studios]');
    await page.waitForSelector('#studioGrid .studio-card');
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#studioGrid > .studio-card')].map((entry) =>
      [entry.type, ...[...entry.children].map((e) => `${e.tagName}.${e.className}:${e.textContent}`)])), [
      ['button', 'H3.:Atelier Lumen', 'P.sub:Un atelier qui aime la lumière.', 'SPAN.pill:3 jeux publiés'],
      ['button', 'H3.:Noé Solo', 'P.sub:Studio indépendant présent sur Kivora.', 'SPAN.pill:2 jeux publiés'],
    ]);

    const studioPage = () => page.evaluate(() => {
      const panel = document.querySelector('#studioContent > .panel');
      return {
        panel: [...panel.children].map((e) => `${e.tagName}.${e.className}:${e.textContent}${e.href ? ` ${e.href} ${e.rel} ${e.target}` : ''}`),
        cards: [...document.querySelectorAll('#studioContent > .grid.section .card')].map((c) =>
          `${c.querySelector('h3').textContent} / ${c.querySelector('.cardbody > .muted').textContent}`),
      };
    });
    await page.click('#studioGrid .studio-card:has(h3:text-is("Atelier Lumen"))');
    await page.waitForSelector('#studio.active');
    assert.deepEqual(await studioPage(), {
      panel: ['H1.h1:Atelier Lumen', 'P.sub:Un atelier qui aime la lumière.', 'P.muted:France · 3 jeux publiés',
        'A.btn ghost small:Site officiel ↗ https://lumen.example/ noopener _blank',
        'A.btn ghost small:Communauté ↗ https://discord.example/lumen noopener _blank'],
      cards: ['Lumière des Abysses / Atelier Lumen', 'Éclat de Verre / Atelier Lumen', 'Sans Version / Atelier Lumen'],
    });
    await page.click('#studio [data-open-page=studios]');
    await page.click('#studioGrid .studio-card:has(h3:text-is("Noé Solo"))');
    await page.waitForFunction(() => document.querySelector('#studioContent h1')?.textContent === 'Noé Solo');
    assert.deepEqual(await studioPage(), {
      panel: ['H1.h1:Noé Solo', 'P.sub:Présentation à venir.', 'P.muted: · 2 jeux publiés'],
      cards: ['Zèbre Rapide / Noé Solo', 'abeille / Noé Solo'],
    });

    // A game approved after the catalogue was read shows on its studio page but opens nothing.
    const late = await publishGame(stack, catalogue.solo, { title: 'Arrivé tard', published_at: daysAgo(0) });
    try {
      await page.click('#studio [data-open-page=studios]');
      await page.click('#studioGrid .studio-card:has(h3:text-is("Noé Solo"))');
      await page.waitForFunction(() => document.querySelectorAll('#studioContent .card').length === 3);
      await page.click('#studioContent .card:has(h3:text-is("Arrivé tard"))');
      assert.deepEqual(await activePage(page), ['studio']);
      await page.click('#studioContent .card:has(h3:text-is("abeille"))');
      assert.deepEqual(await activePage(page), ['game']);
    } finally {
      stack.sql(`delete from public.games where id = :'id'`, { id: late.id });
    }
    await page.close();
  });
});

describe('library and installs in an ordinary browser', () => {
  it('asks to sign in, then says the desktop application is needed, without any request', limit, async () => {
    const player = await stack.createAccount({ email: uniqueEmail('joueur'), displayName: 'Jo' });
    const page = await freshPage();
    await page.click('.side [data-go=catalog]');
    await page.click('#catalogGames .card:has(h3:text-is("Sans Version")) .btn.primary');
    await waitForToast(page, 'Connectez-vous pour installer un jeu.');
    assert.deepEqual(await activePage(page), ['auth']);

    await signInThroughPage(page, player.email, player.password);
    await waitForToast(page, 'Connexion réussie.');
    const signing = [];
    page.on('request', (request) => { if (request.url().includes('/storage/v1/object/sign/')) signing.push(request.url()); });
    await page.click('.side [data-go=catalog]');
    await page.click('#catalogGames .card:has(h3:text-is("Sans Version")) .btn.primary');
    await waitForToast(page, 'L’installation automatique et le raccourci Bureau nécessitent l’application Windows Kivora Desktop.');
    await page.click('#catalogGames .card:has(h3:text-is("Sans Version"))');
    await page.click('#gameContent aside .btn.primary');
    await waitForToast(page, 'L’installation automatique et le raccourci Bureau nécessitent l’application Windows Kivora Desktop.');
    assert.deepEqual(signing, []);
    assert.equal(await text(page, '#gameContent aside .btn.primary'), 'Installer le jeu ↓');
    await page.click('.side [data-go=library]');
    assert.deepEqual(await page.evaluate(() => [document.getElementById('libraryCount').textContent, document.querySelector('#libraryGames .empty').textContent]),
      ['Application bureau requise', 'La bibliothèque locale nécessite l’application Windows Kivora Desktop. Installez la version bureau pour gérer vos jeux et leurs raccourcis.']);
    await page.close();
  });
});

describe('with the desktop application’s bridge', () => {
  let bridged;
  let bridge;
  let home;
  let player;
  before(async () => {
    home = await mkdtemp(path.join(os.tmpdir(), 'kivora-player-'));
    // The file manager that open_game_folder starts: it writes down the folder it was given.
    const tools = path.join(home, 'outils');
    await mkdir(tools);
    await writeFile(path.join(tools, 'xdg-open'), '#!/bin/sh\nprintf \'%s\\n\' "$1" > "$HOME/dossier-ouvert.txt"\n');
    await chmod(path.join(tools, 'xdg-open'), 0o755);
    bridged = await GuardedBrowser.start();
    bridge = await attachNativeBridge(bridged.context, { home, tools });
    player = await stack.createAccount({ email: uniqueEmail('installe'), displayName: 'Inès' });
  });
  after(async () => {
    gate.releaseBuilds();
    await bridged?.stop();
    await bridge?.stop();
    await removeFolder(home);
  });
  afterEach(() => bridged.assertClean());

  async function signedInPage(options, shown = '5 jeux affichés') {
    const page = await openFreshPage(bridged, stack.webUrl, options);
    await signInThroughPage(page, player.email, player.password);
    await waitForToast(page, 'Connexion réussie.');
    await page.waitForFunction((count) => document.getElementById('catalogCount').textContent === count, shown);
    return page;
  }

  const registry = async () => JSON.parse(await readFile(path.join(bridge.dataFolder, 'installed-games.json'), 'utf8').catch(() => '[]'));
  const exists = (file) => access(file).then(() => true, () => false);
  // The card of `game` in `grid`, as a selector that both Playwright and the page understand.
  const cardWithInstall = (grid, game) => `${grid} .card:has([data-install-game="${game.id}"])`;
  const installTexts = (page, selector) => page.evaluate((s) => [...document.querySelectorAll(s)].map((b) => [b.textContent, b.disabled]), selector);

  // A page script that replaces what a bridge script might use (toJSON hooks, setters on
  // Object.prototype, JSON, String and its methods, Function.prototype, promises, maps, the
  // channel) before it calls the bridge sees neither the token nor a message holding it.
  it('keeps the run’s token out of reach of page script that replaces what the bridge uses', limit, async () => {
    const page = await openFreshPage(bridged, stack.webUrl);
    const outcome = await page.evaluate(`(async () => {
      const traps = (${installBridgeTraps})(${JSON.stringify(bridge.token)}, ['kivoraNativeMessage'],
        ['callBinding', '_global.<computed>']);
      try {
        const listed = await kivoraBridge.invoke('list_installed_games');
        const refused = await kivoraBridge.invoke('launch_game', { slug: 'absent' }).catch((reason) => reason);
        kivoraBridge.on('install-progress', () => {})();
        return { listed: Array.isArray(listed), refused };
      } finally {
        traps.restore();
        window.bridgeLeaks = traps.leaks();
      }
    })()`);
    assert.deepEqual(outcome, { listed: true, refused: 'Jeu non installé' });
    assert.deepEqual(await page.evaluate(() => window.bridgeLeaks), []);
    await page.close();
  });

  it('shows the progress on every install button of the game, and "Annuler" stops the installation', limit, async () => {
    const page = await signedInPage();
    gate.holdBuilds(1_000_000);
    await page.click('.side [data-go=catalog]');
    const onCard = cardWithInstall('#catalogGames', catalogue.abysses);
    await page.click(`${onCard} .btn.primary`);
    await waitFor('the download to be held', () => gate.held() === 1);
    await page.waitForFunction((s) => /^Installation… \d+ %$/.test(document.querySelector(`${s} .install-control .btn.primary`).textContent), onCard);
    assert.deepEqual(await installTexts(page, `${onCard} .install-control .btn`).then((b) => b.map(([t, d]) => [t.replace(/\d+/, 'N'), d])),
      [['Installation… N %', true], ['Annuler', false]]);
    // The game page and the home page, built meanwhile, show the same installation.
    await page.click(onCard);
    const fromPage = await installTexts(page, '#gameContent aside .install-control .btn');
    assert.deepEqual(fromPage.map(([t, d]) => [t.replace(/\d+/, 'N'), d]), [['Installation… N %', true], ['Annuler', false]]);
    assert.match((await installTexts(page, `${cardWithInstall('#popularGames', catalogue.abysses)} .install-control .btn`))[0][0], /^Installation… \d+ %$/);
    await screenshot(page, 'player-install-progress-1440.png');

    await page.click('#gameContent aside .install-cancel');
    await waitForToast(page, 'Installation impossible : Installation annulée.');
    gate.releaseBuilds();
    assert.deepEqual(await installTexts(page, '#gameContent aside .install-control .btn'), [['Installer le jeu ↓', false]]);
    assert.deepEqual(await installTexts(page, `${onCard} .install-control .btn`), [['↓ Installer', false]]);
    assert.deepEqual(await registry(), []);
    const games = path.join(bridge.dataFolder, 'games');
    assert.deepEqual((await readdir(games).catch(() => [])).filter((name) => name !== '.install'), []);
    // Only the game's lock file stays: no staging folder, no kept download.
    assert.deepEqual((await readdir(path.join(games, '.install')).catch(() => [])).filter((name) => !name.endsWith('.lock')), []);
    assert.equal(events(catalogue.abysses, 'install'), 0);
    await page.close();
  });

  it('installs from a card, lists the game in the library, launches and uninstalls it', limit, async () => {
    const page = await signedInPage();
    await page.click('.side [data-go=catalog]');
    const onCard = cardWithInstall('#catalogGames', catalogue.abysses);
    await page.evaluate((s) => {
      const button = document.querySelector(`${s} .install-control .btn.primary`);
      window.seenTexts = [];
      new MutationObserver(() => window.seenTexts.push(button.textContent)).observe(button, { childList: true, characterData: true, subtree: true });
    }, onCard);
    gate.holdBuilds(1_500_000);
    await page.click(`${onCard} .btn.primary`);
    await page.waitForFunction(() => window.seenTexts.some((t) => /^Installation… \d+ %$/.test(t)));
    gate.releaseBuilds();
    await waitForToast(page, 'Installation terminée ! Raccourci Bureau créé.');
    assert.deepEqual(await activePage(page), ['library']);
    // Unpacking may end before the page hears of it: the answer does not wait for the events.
    const seen = await page.evaluate(() => [...new Set(window.seenTexts)]);
    // Installed, the card offers to play it.
    assert.deepEqual([seen[0], seen.at(-1)], ['Préparation…', '▶ Jouer'], seen.join(' | '));
    assert.ok(seen.slice(1, -1).every((t) => /^(Installation|Décompression)… \d+ %$/.test(t)), seen.join(' | '));

    const { abysses } = catalogue;
    await page.waitForFunction(() => document.getElementById('libraryCount').textContent === '1 jeu installé');
    assert.deepEqual(await page.evaluate(() => {
      const card = document.querySelector('#libraryGames .library-card');
      return [card.querySelector('img').getAttribute('src'), card.querySelector('h3').textContent, card.querySelector('p.muted').textContent,
        [...card.querySelectorAll('.library-actions button')].map((b) => b.textContent), card.querySelector('.install-progress').classList.contains('hidden')];
    }), [publicUrl('game-media', abysses.cover_path), 'Lumière des Abysses', 'Version 1.2.0 · Installé', ['▶ Jouer', 'Désinstaller'], true]);
    const [entry] = await registry();
    assert.deepEqual([entry.game_id, entry.slug, entry.title, entry.version, entry.cover_url],
      [abysses.id, abysses.slug, 'Lumière des Abysses', '1.2.0', publicUrl('game-media', abysses.cover_path)]);
    assert.ok(await exists(entry.executable));
    const launcher = path.join(bridge.desktopFolder, 'Lumière des Abysses.desktop');
    assert.ok(await exists(launcher));
    await waitFor('the install event', () => events(abysses, 'install') === 1);

    await page.click('#libraryGames .library-card .btn.primary');
    const evidence = path.join(home, 'abysses-a-tourne.txt');
    await waitFor('the game to run', () => exists(evidence));
    assert.equal((await readFile(evidence, 'utf8')).trim(), entry.executable);
    await waitFor('the play event', () => events(abysses, 'play') === 1);
    assert.equal(await page.evaluate(() => document.querySelector('#libraryGames .btn.primary').disabled), false);

    page.once('dialog', (dialog) => {
      assert.equal(dialog.message(), 'Désinstaller Lumière des Abysses ?');
      dialog.accept();
    });
    await page.click('#libraryGames .library-card .btn.ghost');
    await page.waitForFunction(() => document.getElementById('libraryCount').textContent === '0 jeu installé');
    assert.equal(await text(page, '#libraryGames .empty'), 'Aucun jeu installé pour le moment. Découvrez le catalogue et installez votre premier jeu.');
    assert.deepEqual(await registry(), []);
    assert.equal(await exists(entry.install_dir), false);
    assert.equal(await exists(launcher), false);
    await page.close();
  });

  it('refuses a build whose bytes are not the recorded ones, and installs a game without slug under its id', limit, async () => {
    // A hundred newer games take the catalogue's first page: the games below it are listed with
    // what their cards show, and an installation reads the rest of its game's record first.
    stack.sql(`insert into public.games (developer_id, title, slug, genre, status, published_at)
      select :'id', 'Récent ' || n, 'recent-' || n, 'Archive', 'approved', now() + n * interval '1 minute'
      from generate_series(1, 100) n`, { id: catalogue.solo.id });
    try {
      const page = await signedInPage(undefined, '105 jeux affichés');
      await page.click('.side [data-go=catalog]');
      await page.click('#catalogGames .card:has(h3:text-is("Éclat de Verre")) .btn.primary');
      await waitForToast(page, 'Installation impossible : Archive corrompue : empreinte inattendue.');
      assert.deepEqual(await registry(), []);

      await page.click('#catalogGames .card:has(h3:text-is("Sans Version"))');
      await page.click('#gameContent aside .btn.primary');
      await waitForToast(page, 'Installation terminée ! Raccourci Bureau créé.');
      await page.waitForFunction(() => document.getElementById('libraryCount').textContent === '1 jeu installé');
      const [entry] = await registry();
      const id = String(catalogue.sansVersion.id);
      assert.deepEqual([entry.game_id, entry.slug, entry.version, entry.cover_url], [id, id, '1.0', '']);
      assert.deepEqual(await page.evaluate(() => [document.querySelector('#libraryGames .library-card p.muted').textContent,
        document.querySelector('#libraryGames .library-card img').getAttribute('src').startsWith('data:image/svg+xml')]),
      ['Version 1.0 · Installé', true]);
      await page.close();
    } finally {
      stack.sql(`delete from public.games where slug like 'recent-%'`);
    }
  });

  it('keeps screenshots of the player’s pages at 1440, 800 and 400 pixels', limit, async () => {
    for (const width of [1440, 800, 400]) {
      const page = await signedInPage({ width, height: 900 });
      await page.evaluate(() => document.fonts.ready);
      // Pages scroll smoothly to their top when opened; the notification of the sign-in goes.
      const settled = () => page.waitForFunction(() => window.scrollY === 0 && document.getElementById('toast').classList.contains('hidden'),
        undefined, { timeout: 15_000 });
      await page.click('.brand');
      await page.evaluate(() => window.scrollTo(0, document.getElementById('homeSpotlight').offsetTop - 20));
      await page.waitForFunction(() => [...document.querySelectorAll('#homeSpotlight video, #popularGames img')]
        .every((e) => (e.tagName === 'VIDEO' ? e.readyState >= 1 : e.complete)));
      await screenshot(page, `player-home-${width}.png`);
      await page.click('.side [data-go=catalog]');
      await settled();
      await screenshot(page, `player-catalog-${width}.png`);
      await page.click('#catalogGames .card:has(h3:text-is("Lumière des Abysses"))');
      await page.waitForFunction(() => [...document.querySelectorAll('#gameContent img')].every((i) => i.complete));
      await settled();
      await screenshot(page, `player-game-${width}.png`);
      await page.click('.side [data-go=studios]');
      await page.waitForSelector('#studioGrid .studio-card');
      await settled();
      await screenshot(page, `player-studios-${width}.png`);
      await page.click('#studioGrid .studio-card:has(h3:text-is("Atelier Lumen"))');
      await page.waitForSelector('#studio.active');
      await settled();
      await screenshot(page, `player-studio-${width}.png`);
      await page.click('.side [data-go=library]');
      await page.waitForSelector('#libraryGames .library-card');
      await settled();
      await screenshot(page, `player-library-${width}.png`);
      await page.close();
    }
  });

  describe('installed games', () => {
    // Les Marées writes its save into its own folder and runs while HOME holds marees.attendre;
    // Braises ends at once with code 3 in 1.0 and well in 1.1.
    const holdMarees = () => path.join(home, 'marees.attendre');
    const marees = (version) => [
      { name: 'Marees/Marees.exe', executable: true, content: `#!/bin/sh\n# Les Marées ${version}\ndir=$(dirname "$0")\nmkdir -p "$dir/saves"\n`
        + `[ -e "$dir/saves/slot1.sav" ] || printf 'partie de ${version}\\n' > "$dir/saves/slot1.sav"\n`
        + 'while [ -e "$HOME/marees.attendre" ]; do sleep 0.1; done\n' },
      { name: 'Marees/niveaux/1.map', content: 'niveau 1\n'.repeat(300) },
      ...(version === '1.0' ? [] : [{ name: 'Marees/niveaux/2.map', content: 'niveau 2\n'.repeat(400) }]),
    ];
    const braises = (version) => [
      { name: 'Braises/Braises.exe', executable: true, content: `#!/bin/sh\n# Braises ${version}\nexit ${version === '1.0' ? 3 : 0}\n` },
    ];
    const games = {};
    let creator;
    let admin;
    before(async () => {
      creator = await stack.createCreator({ email: uniqueEmail('marees'), displayName: 'Mael', studioName: 'Atelier Marée' });
      admin = await stack.createAdministrator();
      for (const [key, title, entries, launchPath] of [
        ['braises', 'Braises', braises, 'Braises/Braises.exe'], ['marees', 'Les Marées', marees, 'Marees/Marees.exe']]) {
        // A new game goes live with its first release.
        const game = await publishGame(stack, creator, { title, genre: 'Aventure', status: 'pending', published_at: daysAgo(5) });
        await approveRelease(stack, admin, await publishRelease(stack, creator, game, { version: '1.0', entries: entries('1.0'), launchPath }));
        games[key] = { ...game, entries, launchPath };
      }
    });

    const SHOWN = '7 jeux affichés';
    const libraryCard = (page, title) => page.evaluate((t) => {
      const card = [...document.querySelectorAll('#libraryGames .library-card')].find((c) => c.querySelector('h3').textContent === t);
      return card && {
        running: card.querySelector('.badge.running')?.textContent ?? null,
        lines: [...card.querySelectorAll('.cardbody > p')].map((p) => p.textContent),
        failure: card.querySelector('.start-failure p')?.textContent ?? null,
        failureActions: [...card.querySelectorAll('.start-failure button')].map((b) => b.textContent),
        actions: [...card.querySelectorAll('.library-actions button')].map((b) => [b.textContent, b.disabled]),
      };
    }, title);
    const libraryTitles = (page) => page.evaluate(() => [...document.querySelectorAll('#libraryGames .library-card h3')].map((h) => h.textContent));
    const inLibrary = (title, action) => `#libraryGames .library-card:has(h3:text-is("${title}")) .library-actions button:text-is("${action}")`;
    // The install control of `game` on its catalogue card: the button's text and the versions beside it.
    const cardOffer = (page, game) => page.evaluate((s) => [...document.querySelectorAll(`${s} .install-control > *`)].map((e) => e.textContent),
      cardWithInstall('#catalogGames', game));
    const launches = (game) => bridge.calls.filter((call) => call.command === 'launch_game' && call.arguments.slug === game.slug).length;
    const entryOf = async (game) => (await registry()).find((entry) => entry.game_id === game.id);
    // Beside the game's program, where the game writes it.
    const save = async () => path.join(path.dirname((await entryOf(games.marees)).executable), 'saves', 'slot1.sav');
    const libraryScreenshots = async (page, name) => {
      for (const width of [1440, 800, 400]) {
        await page.setViewportSize({ width, height: 900 });
        await page.evaluate(() => window.scrollTo({ top: 0, behavior: 'instant' }));
        await screenshot(page, `${name}-${width}.png`, { fullPage: true });
      }
      await page.setViewportSize({ width: 1440, height: 900 });
    };

    it('marks a running game, counts its play time, and explains a game that fails at start with its folder and a new try', limit, async () => {
      const page = await signedInPage(undefined, SHOWN);
      for (const game of [games.braises, games.marees]) {
        await page.click('.side [data-go=catalog]');
        await page.click(`${cardWithInstall('#catalogGames', game)} .btn.primary`);
        await waitForToast(page, 'Installation terminée ! Raccourci Bureau créé.');
      }
      await page.waitForFunction(() => document.getElementById('libraryCount').textContent === '3 jeux installés');
      assert.deepEqual(await libraryCard(page, 'Les Marées'), {
        running: null, lines: ['Version 1.0 · Installé'], failure: null, failureActions: [], actions: [['▶ Jouer', false], ['Désinstaller', false]],
      });

      // While it runs, the game cannot be uninstalled.
      await writeFile(holdMarees(), '');
      try {
        await page.click(inLibrary('Les Marées', '▶ Jouer'));
        await waitFor('the game to run', async () => (await libraryCard(page, 'Les Marées')).running === 'En cours');
        assert.deepEqual((await libraryCard(page, 'Les Marées')).actions, [['▶ Jouer', false], ['Désinstaller', true]]);

        const explanation = 'Le jeu s’est arrêté au démarrage (code 3).';
        await page.click(inLibrary('Braises', '▶ Jouer'));
        await waitForToast(page, `Braises : ${explanation}Ouvrir le dossier du jeuRéessayer`);
        // Its short session is counted as played.
        await waitFor('the session counted', async () => (await libraryCard(page, 'Braises')).lines.length === 2);
        assert.deepEqual(await libraryCard(page, 'Braises'), {
          running: null, lines: ['Version 1.0 · Installé', 'joué aujourd’hui'], failure: explanation, failureActions: ['Ouvrir le dossier du jeu', 'Réessayer'],
          actions: [['▶ Jouer', false], ['Désinstaller', false]],
        });
        await libraryScreenshots(page, 'player-library-running');

        await page.click('#toast button:text-is("Ouvrir le dossier du jeu")');
        const opened = path.join(home, 'dossier-ouvert.txt');
        await waitFor('the game’s folder to be opened', () => exists(opened));
        assert.equal((await readFile(opened, 'utf8')).trim(), (await entryOf(games.braises)).install_dir);
        assert.ok(await page.evaluate(() => document.getElementById('toast').classList.contains('hidden')));

        await page.click('#libraryGames .start-failure button:text-is("Réessayer")');
        await waitForToast(page, `Braises : ${explanation}Ouvrir le dossier du jeuRéessayer`);
        assert.equal(launches(games.braises), 2);
      } finally {
        await rm(holdMarees(), { force: true });
      }

      await waitFor('the session counted', async () => (await libraryCard(page, 'Les Marées')).lines.length === 2);
      assert.deepEqual(await libraryCard(page, 'Les Marées'), {
        running: null, lines: ['Version 1.0 · Installé', 'moins d’une minute de jeu · joué aujourd’hui'], failure: null, failureActions: [],
        actions: [['▶ Jouer', false], ['Désinstaller', false]],
      });
      assert.equal(await readFile(await save(), 'utf8'), 'partie de 1.0\n');
      // The last played first; a game never played last.
      await page.selectOption('#librarySort', 'played');
      // (The native side counts in whole seconds: both sessions may have ended in the same one.)
      const ended = await page.evaluate(async () => Object.fromEntries((await kivoraBridge.invoke('game_activity'))
        .map((item) => [item.slug, item.last_played_at])));
      const byTitle = Object.fromEntries((await registry()).map((entry) => [entry.title, ended[entry.slug]]));
      const played = await libraryTitles(page);
      assert.equal(played.at(-1), 'Sans Version');
      assert.equal(byTitle['Sans Version'], null);
      assert.ok(byTitle[played[0]] >= byTitle[played[1]], JSON.stringify(byTitle));
      await page.selectOption('#librarySort', 'installed');
      assert.deepEqual(await libraryTitles(page), ['Sans Version', 'Braises', 'Les Marées']);
      await page.close();
    });

    it('offers a new release as an update on every page, updates one game after another keeping the player’s save, and still knows after a reload', limit, async () => {
      for (const game of [games.marees, games.braises]) {
        await approveRelease(stack, admin, await publishRelease(stack, creator, game,
          { version: '1.1', entries: game.entries('1.1'), launchPath: game.launchPath }));
      }
      const page = await signedInPage(undefined, SHOWN);
      await page.click('.side [data-go=catalog]');
      assert.deepEqual(await cardOffer(page, games.marees), ['↻ Mettre à jour', '1.0 → 1.1']);
      assert.deepEqual(await cardOffer(page, catalogue.sansVersion), ['▶ Jouer']);
      assert.deepEqual(await cardOffer(page, catalogue.abysses), ['↓ Installer']);
      for (const width of [1440, 400]) {
        await page.setViewportSize({ width, height: 900 });
        await page.locator(cardWithInstall('#catalogGames', games.marees)).scrollIntoViewIfNeeded();
        await screenshot(page, `player-catalog-update-${width}.png`);
      }
      await page.setViewportSize({ width: 1440, height: 900 });
      await page.click(`${cardWithInstall('#catalogGames', games.marees)} h3`);
      assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#gameContent aside .install-control > *')].map((e) => e.textContent)),
        ['↻ Mettre à jour', '1.0 → 1.1']);

      await page.click('.side [data-go=library]');
      await page.waitForFunction(() => document.getElementById('libraryUpdateAll').textContent === 'Tout mettre à jour (2)');
      assert.deepEqual(await libraryCard(page, 'Les Marées'), {
        running: null, lines: ['Version 1.0 · Installé', 'Mise à jour disponible : 1.0 → 1.1', 'moins d’une minute de jeu · joué aujourd’hui'],
        failure: null, failureActions: [], actions: [['↻ Mettre à jour', false], ['▶ Jouer', false], ['Désinstaller', false]],
      });
      await libraryScreenshots(page, 'player-library-updates');

      const from = bridge.calls.length;
      await page.click('#libraryUpdateAll');
      await page.waitForFunction(() => document.getElementById('libraryUpdateAll').classList.contains('hidden'), undefined, { timeout: 120_000 });
      await waitForToast(page, 'Mise à jour terminée : Les Marées 1.1.');
      // One after another, in the library's order, each with its release's program and manifest.
      const releases = Object.fromEntries(JSON.parse(stack.sql(`select json_agg(json_build_array(g.id, g.manifest_sha256)) from public.games g
        where g.id in (:'a', :'b')`, { a: games.marees.id, b: games.braises.id })));
      assert.deepEqual(bridge.calls.slice(from).filter((call) => call.command === 'install_game')
        .map(({ arguments: a }) => [a.slug, a.version, a.launchPath, a.manifestSha256, typeof a.manifest]), [
        [games.braises.slug, '1.1', 'Braises/Braises.exe', releases[games.braises.id], 'string'],
        [games.marees.slug, '1.1', 'Marees/Marees.exe', releases[games.marees.id], 'string'],
      ]);
      assert.deepEqual((await registry()).map((entry) => [entry.title, entry.version]).sort(),
        [['Braises', '1.1'], ['Les Marées', '1.1'], ['Sans Version', '1.0']]);
      assert.match(await readFile((await entryOf(games.marees)).executable, 'utf8'), /# Les Marées 1\.1/);
      // What the game wrote stays through the update.
      assert.equal(await readFile(await save(), 'utf8'), 'partie de 1.0\n');

      const settledCard = {
        running: null, lines: ['Version 1.1 · Installé', 'moins d’une minute de jeu · joué aujourd’hui'], failure: null, failureActions: [],
        actions: [['▶ Jouer', false], ['Désinstaller', false]],
      };
      for (const step of ['updated', 'reloaded']) {
        if (step === 'reloaded') {
          await page.reload();
          await page.waitForFunction((count) => document.getElementById('catalogCount').textContent === count, SHOWN);
          await page.waitForFunction(() => document.getElementById('libraryCount').textContent === '3 jeux installés');
        }
        assert.deepEqual(await libraryCard(page, 'Les Marées'), settledCard, step);
        assert.ok(await page.evaluate(() => document.getElementById('libraryUpdateAll').classList.contains('hidden')), step);
        await page.click('.side [data-go=catalog]');
        assert.deepEqual(await cardOffer(page, games.marees), ['▶ Jouer'], step);
        assert.deepEqual(await cardOffer(page, games.braises), ['▶ Jouer'], step);
        await page.click('.side [data-go=library]');
      }

      // Uninstalled keeping the player's files: the save stays, the build goes.
      const saved = await save();
      const { executable } = await entryOf(games.marees);
      const dialogs = [];
      const answer = (dialog) => {
        dialogs.push(dialog.message());
        dialog.accept();
      };
      page.on('dialog', answer);
      // The question names its answers, keeping first; Escape gives the uninstall up.
      await page.click(inLibrary('Les Marées', 'Désinstaller'));
      const choice = page.locator('dialog.choice');
      await choice.waitFor();
      assert.deepEqual(await choice.evaluate((dialog) => ({
        question: dialog.querySelector('.choice-question').textContent,
        answers: [...dialog.querySelectorAll('button')].map((button) => button.textContent),
        focused: document.activeElement.textContent,
      })), { question: 'Conserver vos sauvegardes et réglages (1 Ko) ?', answers: ['Conserver', 'Supprimer aussi', 'Annuler'], focused: 'Conserver' });
      await screenshot(page, 'player-library-keep-files-1440.png');
      await page.keyboard.press('Escape');
      await choice.waitFor({ state: 'detached' });
      assert.equal(await exists(executable), true);
      await page.click(inLibrary('Les Marées', 'Désinstaller'));
      await page.click('dialog.choice button:text-is("Conserver")');
      await page.waitForFunction(() => document.getElementById('libraryCount').textContent === '2 jeux installés');
      page.off('dialog', answer);
      assert.deepEqual(dialogs, ['Désinstaller Les Marées ?', 'Désinstaller Les Marées ?']);
      assert.equal(await exists(executable), false);
      assert.equal(await readFile(saved, 'utf8'), 'partie de 1.0\n');
      await page.close();
    });
  });
});
