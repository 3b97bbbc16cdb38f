// The store as people use it, in headless Chromium against the local backend: the keyboard alone
// and a screen reader's view (names, focus, announcements), a search that finds French titles,
// addresses with Back, Forward, reload and links, honest states while loading and when the
// service cannot be reached, the complete game page, sign-ins that return to what was asked, the
// faults of the administration and the favourites, and every page checked for names, contrast and
// text size at 1440 and 400 px, with screenshots at 1440, 800 and 400 px.
import assert from 'node:assert/strict';
import { access, mkdtemp, readFile, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, afterEach, before, describe, it } from 'node:test';
import { demoMedia, evidenceBuild, publishGame, removeFolder } from './lib/catalogue.mjs';
import { attachNativeBridge } from './lib/native-bridge.mjs';
import { accessibilityProblems, focused, tabTo } from './lib/page-checks.mjs';
import { GuardedBrowser, serviceFetch, signInThroughPage, uniqueEmail, waitForToast } from './lib/page-stack.mjs';
import { activePage, openFreshPage, pageSuite, screenshot } from './lib/page-suite.mjs';
import { waitFor } from './lib/processes.mjs';

const loaded = () => !['Chargement du catalogue…'].includes(document.getElementById('catalogCount').textContent);
const suite = pageSuite({ ready: loaded });
const { stack, browser, freshPage } = suite;
const limit = { timeout: 240_000 };

const DAY = 86_400_000;
const daysAgo = (days) => new Date(Date.now() - days * DAY).toISOString();
const titlesIn = (page, selector) => page.evaluate((s) => [...document.querySelectorAll(`${s} .card h3`)].map((h) => h.textContent), selector);
const text = (page, selector) => page.evaluate((s) => document.querySelector(s)?.textContent, selector);

// The catalogue of these tests: two games published with pictures, a trailer and a build, and
// French titles as plain rows for the search.
const games = {};
let lumen;
let solo;
let admin;
suite.beside({ start: publishCatalogue, stop: async () => {} });
async function publishCatalogue() {
  const media = await demoMedia();
  lumen = await stack.createCreator({ email: uniqueEmail('lumen') });
  solo = await stack.createAccount({ email: uniqueEmail('solo'), displayName: 'Noé', studioName: 'Forge Nébuleuse' });
  admin = await stack.createAdministrator({ email: uniqueEmail('admin') });
  const pictures = await media.pictures(0);
  games.abysses = await publishGame(stack, lumen, {
    title: 'Lumière des Abysses', genre: 'Aventure', featured: true, tagline: 'Une seule lanterne.',
    description: 'Une plongeuse perd son équipe.\nTrois heures d’exploration.', version: '1.2.0', platforms: ['Windows'],
    age_rating: 'PEGI 7', languages: ['Français', 'Anglais'], requirements: 'Windows 10\n4 Go de mémoire',
    controls: 'Clavier et souris, ou manette.', content_warnings: 'Obscurité, noyade évoquée.',
    published_at: daysAgo(1),
    media: {
      ...pictures, screenshots: [[pictures.screenshots[0], 0, 'La grotte des lanternes'], [pictures.screenshots[1], 1, ''],
        [pictures.screenshots[2], 2, 'Le puits final']],
      trailer: await media.trailer(), trailerTitle: 'Bande-annonce',
    },
    build: evidenceBuild('Abysses', 'abysses-lance.txt'),
  });
  games.comete = await publishGame(stack, solo, {
    title: 'La Comète Rouge', genre: 'Course', published_at: daysAgo(2), media: await media.pictures(1),
    description: 'Un voyage vers les étoiles.', download_url: 'https://comete.example/jeu.zip',
  });
  const plain = [
    ['L’Épée du Maître', 'RPG', 'Une lame, un cœur.', 3],
    ['Star Miner', 'Action', 'Creusez les astéroïdes.', 4],
    ['Œuvre Vive', 'Réflexion', 'Une énigme par jour, sans star.', 5],
    ['Miner Odyssey', 'Stratégie', 'Des mines sans fin.', 6],
  ];
  for (const [title, genre, tagline, days] of plain) {
    games[title] = await publishGame(stack, days % 2 ? lumen : solo, { title, genre, tagline, published_at: daysAgo(days) });
  }
}

describe('keyboard and screen reader', () => {
  it('reaches the content, a game page and the catalogue’s results with the keyboard alone', limit, async () => {
    const page = await freshPage();
    // [what is done, the keys (Tab until the focus is on `wanted`, then `then`), the page then shown, the focus then]
    const paths = [
      ['the skip link first, to the page’s title', { wanted: ' a Aller au contenu', then: 'Enter' }, 'home',
        'home h1 Les prochains jeux à découvrir.'],
      ['a card’s title: one named link, Enter opens its game', { wanted: 'home a Lumière des Abysses', then: 'Enter' }, 'game',
        'game h1 Lumière des Abysses'],
      ['"/" goes to the search, typed words find a French title, Tab reaches it', { slash: 'epee maitre', wanted: 'catalog a L’Épée du Maître', then: 'Enter' },
        'game', 'game h1 L’Épée du Maître'],
    ];
    for (const [what, keys, shown, focus] of paths) {
      if (keys.slash !== undefined) {
        await page.keyboard.press('/');
        assert.equal(await page.evaluate(focused), 'header input Rechercher un jeu ou un studio', `${what}: "/" focuses the search`);
        await page.keyboard.type(keys.slash);
      }
      await tabTo(page, focused, { wanted: keys.wanted });
      await page.keyboard.press(keys.then);
      await page.waitForFunction((id) => document.querySelector('.page.active')?.id === id, shown);
      assert.equal(await page.evaluate(focused), focus, what);
    }
    // The page change is said, and the window's title follows.
    await page.waitForFunction(() => document.getElementById('announcer').textContent === 'L’Épée du Maître.');
    assert.equal(await page.evaluate(() => document.title), 'L’Épée du Maître — Kivora');

    // A card holds three stops: its favourite, its title, its action.
    await page.goto(`${stack.webUrl}#/catalogue`);
    await page.waitForFunction(loaded);
    const stops = await page.evaluate(() => [...document.querySelector('#catalogGames .card').querySelectorAll('a, button')]
      .filter((e) => e.tabIndex >= 0 && !e.disabled).map((e) => e.getAttribute('aria-label') || e.textContent));
    assert.equal(stops.length, 3, stops.join(' | '));
    // Escape leaves the search as it was, for the page's title.
    await page.keyboard.press('/');
    await page.keyboard.type('comete');
    await page.keyboard.press('Escape');
    assert.deepEqual([await page.inputValue('#search'), await page.evaluate(focused)], ['comete', 'catalog h1 Le catalogue.']);
    await page.close();
  });

  it('names the icon rail’s buttons, shows each name on focus, and rings the focused control', limit, async () => {
    const page = await freshPage({ width: 400, height: 800 });
    const rail = await page.evaluate(() => [...document.querySelectorAll('.side .nav button:not(.hidden)')].map((b) => [
      b.getAttribute('aria-label'), getComputedStyle(b.querySelector('span')).display]));
    assert.deepEqual(rail, [['Accueil', 'none'], ['Découvrir', 'none'], ['Ma bibliothèque', 'none'], ['Studios', 'none'],
      ['Mon espace', 'none'], ['Publier un jeu', 'none'], ['Mon compte', 'none']]);
    await tabTo(page, focused, { wanted: 'aside button Studios' });
    const shown = await page.evaluate(() => {
      const button = document.activeElement;
      const tip = getComputedStyle(button, '::after');
      return [tip.content, tip.opacity, getComputedStyle(button).outlineStyle, getComputedStyle(button).outlineColor];
    });
    await page.waitForFunction(() => getComputedStyle(document.activeElement, '::after').opacity === '1');
    assert.deepEqual([shown[0], shown[2], shown[3]], ['attr(aria-label)', 'solid', 'rgb(199, 170, 255)'].map((v, i) => (i === 0 ? '"Studios"' : v)));
    await screenshot(page, 'store-rail-focus-400.png');
    await page.close();
  });
});

describe('search', () => {
  it('finds French titles however they are typed, best matches first', limit, async () => {
    const page = await freshPage();
    await page.click('.side [data-go=catalog]');
    // [typed, titles shown]
    const cases = [
      ['comete', ['La Comète Rouge']],
      ['COMÈTE rouge', ['La Comète Rouge']],
      ['epee', ['L’Épée du Maître']],
      ['maitre', ['L’Épée du Maître']],
      ["l'épée", ['L’Épée du Maître']],
      ['oeuvre', ['Œuvre Vive']],
      ['miner star', ['Star Miner']],
      ['star', ['Star Miner', 'Œuvre Vive']], // the title first, then the description
      ['mi', ['Miner Odyssey', 'Star Miner']], // a title's start first
      ['lumeire', ['Lumière des Abysses']], // one typo
      ['lumen', ['Lumière des Abysses', 'L’Épée du Maître', 'Œuvre Vive']], // the studio, newest first
      ['forge nebuleuse', ['La Comète Rouge', 'Star Miner', 'Miner Odyssey']],
      ['rien de tel', []],
    ];
    for (const [typed, titles] of cases) {
      await page.fill('#search', typed);
      assert.deepEqual(await titlesIn(page, '#catalogGames'), titles, typed);
    }
    assert.equal(await text(page, '#catalogGames .empty'), 'Aucun jeu ne correspond à votre recherche.');
    await page.close();
  });
});

describe('addresses', () => {
  it('moves with Back and Forward, keeps the catalogue’s filters and scroll, stays on reload, and opens links', limit, async () => {
    stack.sql(`insert into public.games (developer_id, title, slug, genre, status, published_at)
      select :'id', 'Archive ' || n, 'archive-' || n, 'Archive', 'approved', now() - interval '30 days' - n * interval '1 minute'
      from generate_series(1, 60) n`, { id: solo.id });
    try {
      const page = await freshPage();
      const address = () => page.evaluate(() => location.hash);
      await page.click('.side [data-go=catalog]');
      await page.click('#filters .tab:text-is("Archive")');
      await page.fill('#search', 'archive');
      await page.waitForFunction(() => location.hash === '#/catalogue?recherche=archive&genre=Archive');
      await page.evaluate(() => window.scrollTo({ top: 1400, behavior: 'instant' }));
      await page.waitForTimeout(100);
      const card = await page.evaluate(() => [...document.querySelectorAll('#catalogGames .card')]
        .find((c) => c.getBoundingClientRect().top > 80).querySelector('h3').textContent);
      await page.click(`#catalogGames .card:has(h3:text-is("${card}")) .card-title`);
      await page.waitForFunction((t) => document.querySelector('#gameContent h1')?.textContent === t, card);
      assert.equal(await address(), `#/jeu/archive-${card.replace('Archive ', '')}`);

      await page.goBack();
      await page.waitForFunction(() => document.getElementById('catalog').classList.contains('active'));
      assert.deepEqual([await page.inputValue('#search'), await text(page, '#filters .tab.active'), await address()],
        ['archive', 'Archive', '#/catalogue?recherche=archive&genre=Archive']);
      await page.waitForFunction(() => Math.abs(window.scrollY - 1400) < 2);
      assert.ok(await page.evaluate((t) => [...document.querySelectorAll('#catalogGames .card h3')].some((h) => h.textContent === t), card));

      await page.goForward();
      await page.waitForFunction((t) => document.querySelector('#game.active #gameContent h1')?.textContent === t, card);
      await page.reload();
      await page.waitForFunction((t) => document.querySelector('#game.active #gameContent h1')?.textContent === t, card);
      assert.deepEqual(await activePage(page), ['game']);

      // Links: a search with its sort, a studio, and a game the catalogue does not hold.
      await page.goto(`${stack.webUrl}#/catalogue?recherche=archive+1&tri=za`);
      await page.waitForFunction(() => document.querySelectorAll('#catalogGames .card').length > 0);
      assert.deepEqual([await activePage(page), await page.inputValue('#catalogSort'), (await titlesIn(page, '#catalogGames')).slice(0, 2)],
        [['catalog'], 'za', ['Archive 19', 'Archive 18']]);
      await page.goto(`${stack.webUrl}#/studio/${lumen.id}`);
      await page.waitForFunction(() => document.querySelector('#studio.active #studioContent h1')?.textContent === 'Atelier Lumen');
      await page.goto(`${stack.webUrl}#/jeu/nulle-part`);
      await page.waitForFunction(() => document.querySelector('#game.active #gameContent h1')?.textContent === 'Jeu introuvable.');
      assert.equal(await text(page, '#gameContent .empty p'), 'Ce jeu n’est pas dans le catalogue : il a peut-être été retiré, ou son adresse est incomplète.');
      await screenshot(page, 'store-missing-game-1440.png');
      // A page that needs an account asks for it, and says where it will return.
      await page.goto(`${stack.webUrl}#/espace`);
      await page.waitForFunction(() => document.getElementById('auth').classList.contains('active'));
      assert.equal(await address(), '#/connexion?retour=%2Fespace');
      await page.close();
    } finally {
      stack.sql(`delete from public.games where slug like 'archive-%'`);
    }
  });
});

describe('honest states', () => {
  it('shows placeholder cards the size of real ones while the catalogue is read', limit, async () => {
    const page = await browser.newPage();
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    const gamesRead = (address) => address.pathname === '/rest/v1/games';
    await page.route(gamesRead, async (route) => { await held; await route.continue(); });
    await page.goto(`${stack.webUrl}#/catalogue`);
    await page.waitForSelector('#catalogGames .card.placeholder');
    const placeholder = await page.evaluate(() => ({
      home: document.querySelectorAll('#popularGames .placeholder, #homeGames .placeholder').length,
      busy: document.getElementById('catalogGames').getAttribute('aria-busy'),
      hidden: document.querySelector('#catalogGames .placeholder').getAttribute('aria-hidden'),
      size: (({ width, height }) => [Math.round(width), Math.round(height)])(document.querySelector('#catalogGames .placeholder').getBoundingClientRect()),
    }));
    await screenshot(page, 'store-catalogue-loading-1440.png');
    release();
    await page.waitForFunction(loaded);
    await page.unroute(gamesRead);
    const real = await page.evaluate(() => (({ width, height }) => [Math.round(width), Math.round(height)])(
      document.querySelector('#catalogGames .card:not(.placeholder)').getBoundingClientRect()));
    assert.deepEqual([placeholder.home, placeholder.busy, placeholder.hidden], [8, 'true', 'true']);
    assert.equal(placeholder.size[0], real[0]);
    assert.ok(Math.abs(placeholder.size[1] - real[1]) <= 6, `placeholder ${placeholder.size} against ${real}`);
    assert.equal(await page.evaluate(() => document.getElementById('catalogGames').hasAttribute('aria-busy')), false);
    await page.close();
  });

  it('says plainly when the service cannot be reached, offers to try again, and recovers', limit, async () => {
    const page = await freshPage();
    const consoleLines = [];
    page.on('console', (message) => consoleLines.push(message.text()));
    const header = () => page.evaluate(() => [document.getElementById('state').textContent, getComputedStyle(document.getElementById('state')).color]);
    assert.deepEqual(await header(), ['● Catalogue public', 'rgb(89, 223, 168)']);
    await stack.stopBackend();
    try {
      // Mid-session: what was shown stays, the header says the service is out of reach.
      await page.click('.side [data-go=catalog]');
      await waitForToast(page, 'Impossible d’actualiser le catalogue : les jeux affichés peuvent ne plus être à jour.');
      assert.deepEqual(await header(), ['● Hors ligne', 'rgb(242, 200, 120)']);
      assert.ok((await titlesIn(page, '#catalogGames')).length > 0);
      await page.click('.side [data-go=studios]');
      await page.waitForSelector('#studioGrid .unavailable');
      assert.equal(await text(page, '#studioGrid .unavailable p'), 'Les studios n’ont pas pu être chargés : le service est injoignable pour le moment.');

      // Started without it: no empty sections, a plain message and "Réessayer"; the search says
      // that nothing is loaded; nothing meant for the service's operator reaches the page.
      await page.evaluate(() => { location.hash = '#/'; });
      await page.reload();
      await page.waitForSelector('#homeSpotlight .unavailable');
      const home = await page.evaluate(() => ({
        message: document.querySelector('#homeSpotlight .unavailable p').textContent,
        retry: document.querySelector('#homeSpotlight .unavailable button').textContent,
        sections: [...document.querySelectorAll('#popularGames, #homeGames')].map((g) => getComputedStyle(g.parentElement).display),
        page: document.body.innerText,
      }));
      assert.deepEqual([home.message, home.retry, home.sections],
        ['Le catalogue n’a pas pu être chargé : aucun jeu n’est affiché pour le moment. Vérifiez votre connexion à Internet.', 'Réessayer', ['none', 'none']]);
      assert.doesNotMatch(home.page, /Supabase|règles de lecture/);
      assert.ok(consoleLines.some((line) => line.includes('Vérifiez les règles de lecture Supabase.')), 'the operator’s advice is in the console');
      await page.waitForFunction(() => document.getElementById('state').textContent === '● Hors ligne');
      await screenshot(page, 'store-offline-home-1440.png');
      await page.fill('#search', 'comete');
      assert.deepEqual(await page.evaluate(() => [document.getElementById('catalogCount').textContent,
        document.querySelector('#catalogGames .unavailable p')?.textContent, document.querySelector('#catalogGames .empty:not(.unavailable)')]),
      ['Catalogue indisponible', 'Le catalogue n’a pas pu être chargé : aucun jeu n’est affiché pour le moment. Vérifiez votre connexion à Internet.', null]);
      await screenshot(page, 'store-offline-catalogue-1440.png');
    } finally {
      await stack.startBackend();
    }
    await page.click('#catalogGames .unavailable button');
    await page.waitForFunction(() => document.getElementById('catalogCount').textContent === '1 jeu affiché');
    assert.deepEqual(await titlesIn(page, '#catalogGames'), ['La Comète Rouge']);
    assert.deepEqual(await header(), ['● Catalogue public', 'rgb(89, 223, 168)']);
    await page.close();
  });
});

describe('game page and home page', () => {
  it('shows what the creator entered, the video before the screenshots, and a viewer for them', limit, async () => {
    const page = await freshPage();
    await page.click('#popularGames .card:has(h3:text-is("Lumière des Abysses")) .card-title');
    await page.waitForSelector('#game.active .detailhero');
    const shown = await page.evaluate(() => {
      const hero = document.querySelector('#gameContent > .detailhero');
      const left = document.querySelector('#gameContent .detailcols > .panel');
      const aside = document.querySelector('#gameContent aside');
      return {
        // With a banner picture, nothing is written over it: the title sits under the art.
        art: [hero.classList.contains('with-art'), hero.querySelector('.detail-art').contains(hero.querySelector('h1'))],
        order: [...left.children].map((e) => e.className || e.localName),
        particulars: [...left.querySelectorAll('h4')].map((h) => `${h.textContent}: ${h.nextElementSibling.textContent}`),
        cover: aside.querySelector('img.detail-cover')?.alt,
        facts: [...aside.querySelectorAll('.detail-facts dt')].map((dt) => `${dt.textContent}: ${dt.nextElementSibling.textContent}`),
        shots: [...left.querySelectorAll('.shots .shot img')].map((img) => img.alt),
      };
    });
    assert.deepEqual(shown, {
      art: [true, false],
      order: ['h3', 'sub detail-text', 'game-video', 'shots', 'h4', 'sub detail-text', 'h4', 'sub detail-text', 'h4', 'sub detail-text'],
      particulars: ['Configuration requise: Windows 10\n4 Go de mémoire', 'Commandes: Clavier et souris, ou manette.',
        'Avertissements: Obscurité, noyade évoquée.'],
      cover: 'Couverture de Lumière des Abysses',
      facts: [`Sortie: ${new Date(games.abysses.published_at).toLocaleDateString('fr-FR', { day: 'numeric', month: 'long', year: 'numeric' })}`,
        'Langues: Français, Anglais'],
      shots: ['La grotte des lanternes', 'Capture de Lumière des Abysses', 'Le puits final'],
    });
    await screenshot(page, 'store-game-1440.png', { fullPage: true });

    // The viewer: the arrows move, each picture keeps its own description, Escape gives the
    // focus back to the screenshot it came from.
    await page.focus('#gameContent .shot >> nth=1');
    await page.keyboard.press('Enter');
    await page.waitForSelector('dialog.viewer[open]');
    const viewer = () => page.evaluate(() => [document.querySelector('.viewer-count').textContent, document.querySelector('.viewer-picture').alt,
      document.querySelector('.viewer-caption').textContent]);
    assert.deepEqual(await viewer(), ['2 / 3', 'Capture de Lumière des Abysses', 'Capture de Lumière des Abysses']);
    await page.keyboard.press('ArrowRight');
    assert.deepEqual(await viewer(), ['3 / 3', 'Le puits final', 'Le puits final']);
    await page.keyboard.press('ArrowRight');
    assert.equal((await viewer())[0], '3 / 3');
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('ArrowLeft');
    assert.deepEqual(await viewer(), ['1 / 3', 'La grotte des lanternes', 'La grotte des lanternes']);
    await page.waitForFunction(() => document.querySelector('.viewer-picture').complete);
    await screenshot(page, 'store-viewer-1440.png');
    await page.keyboard.press('Escape');
    await page.waitForSelector('dialog.viewer:not([open])', { state: 'attached' });
    assert.equal(await page.evaluate(() => document.activeElement.querySelector('img')?.alt), 'Capture de Lumière des Abysses');
    await page.close();
  });

  it('puts the main action in the banner on narrow windows', limit, async () => {
    for (const width of [1440, 800, 400]) {
      const page = await freshPage({ width, height: 900 });
      await page.goto(`${stack.webUrl}#/jeu/${games.abysses.slug}`);
      await page.waitForSelector('#game.active .detailhero h1');
      const action = await page.evaluate(() => [...document.querySelectorAll('#gameContent .btn.primary')]
        .filter((b) => b.checkVisibility()).map((b) => [b.closest('.detailhero') ? 'banner' : 'panel', b.textContent,
          b.getBoundingClientRect().bottom <= window.innerHeight]));
      // On narrow windows, within the first screen.
      assert.deepEqual(action, [[width <= 620 ? 'banner' : 'panel', 'Installer le jeu ↓', width <= 620 ? true : action[0]?.[2]]], `${width} px`);
      await page.waitForFunction(() => [...document.querySelectorAll('#gameContent img')].every((i) => i.complete));
      await screenshot(page, `store-game-${width}.png`);
      await page.close();
    }
  });

  it('shows only featured games in the editorial selection, promo tiles that lead somewhere, and written-out plurals', limit, async () => {
    const page = await freshPage();
    assert.deepEqual(await titlesIn(page, '#popularGames'), ['Lumière des Abysses']);
    const tiles = await page.evaluate(() => [...document.querySelectorAll('.promo-grid a.promo')].map((a) => [a.querySelector('b').textContent, a.getAttribute('href')]));
    assert.deepEqual(tiles, [['Le jeu à la une', '#/catalogue?tri=featured'], ['Créateurs en vedette', '#/studios'], ['Publiez gratuitement', '#/publier']]);
    await page.click('.promo-grid a.promo >> nth=0');
    await page.waitForFunction(() => document.getElementById('catalog').classList.contains('active'));
    assert.equal(await page.inputValue('#catalogSort'), 'featured');
    await page.click('.side [data-go=studios]');
    await page.waitForSelector('#studioGrid .studio-card');
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#studioGrid .studio-card .pill')].map((p) => p.textContent)),
      ['3 jeux publiés', '3 jeux publiés']);
    // One symbol for favourites everywhere.
    await page.click('.side [data-go=catalog]');
    const symbols = await page.evaluate(() => [document.getElementById('favoritesToggle').textContent,
      document.querySelector('#catalogGames .fav-btn').textContent]);
    assert.deepEqual(symbols, ['◇ Mes favoris', '◇']);
    await page.close();
  });
});

describe('sign-in', () => {
  it('returns to what was asked, and speaks to players when a player asked', limit, async () => {
    const player = await stack.createAccount({ email: uniqueEmail('joueuse'), displayName: 'Lou' });
    const page = await freshPage();
    const panels = () => page.evaluate(() => [document.getElementById('authLead').textContent,
      !document.getElementById('playerPanel').classList.contains('hidden'), !document.getElementById('creatorPanel').classList.contains('hidden')]);
    // [how the sign-in is asked for, the player's texts, the page after signing in, its address]
    const cases = [
      [async () => {
        await page.click('.side [data-go=catalog]');
        await page.click('#catalogGames .card:has(h3:text-is("Lumière des Abysses")) .btn.primary');
        await waitForToast(page, 'Connectez-vous pour installer un jeu.');
      }, true, 'game', `#/jeu/${games.abysses.slug}`],
      [() => page.click('.side [data-go=library]'), true, 'library', '#/bibliotheque'],
      [() => page.click('.side [data-go=dashboard]'), false, 'dashboard', '#/espace'],
    ];
    for (const [ask, forPlayer, shown, address] of cases) {
      await ask();
      await page.waitForFunction(() => document.getElementById('auth').classList.contains('active'));
      const [lead, playerPanel, creatorPanel] = await panels();
      assert.deepEqual([playerPanel, creatorPanel], [forPlayer, !forPlayer], address);
      assert.equal(lead, forPlayer
        ? 'Connectez-vous pour installer vos jeux et les retrouver dans votre bibliothèque. Pas encore de compte ? Il se crée en un instant.'
        : 'Créez votre compte développeur ou connectez-vous pour gérer vos jeux et vos publications.');
      if (forPlayer && shown === 'game') await screenshot(page, 'store-sign-in-player-1440.png');
      await signInThroughPage(page, player.email, player.password);
      await waitForToast(page, 'Connexion réussie.');
      assert.deepEqual([await activePage(page), await page.evaluate(() => location.hash)], [[shown], address]);
      await page.click('.side [data-go=account]');
      await page.click('#logoutBtn');
      await waitForToast(page, 'Déconnexion effectuée.');
    }
    await page.close();
  });

});

describe('faults', () => {
  it('keeps the favourites as they were when the device refuses to store them', limit, async () => {
    const page = await freshPage();
    await page.click('.side [data-go=catalog]');
    await page.evaluate(() => {
      Storage.prototype.setItem = () => { throw new DOMException('plein', 'QuotaExceededError'); };
    });
    await page.click('#catalogGames .card:has(h3:text-is("Star Miner")) .fav-btn');
    await waitForToast(page, 'Impossible d’enregistrer vos favoris sur cet appareil : rien n’a été modifié.');
    assert.deepEqual(await page.evaluate(() => [document.querySelector('#catalogGames .card:has(.card-title) .fav-btn.active'),
      localStorage.getItem('kivora_favorites_v1')]), [null, null]);
    await page.close();
  });

  it('reads the administration list and the dashboard page by page, and says when a decision found no game', limit, async () => {
    const creator = await stack.createCreator({ email: uniqueEmail('prolifique') });
    stack.sql(`insert into public.games (developer_id, title, slug, status, created_at)
      select :'id', 'Demande ' || n, 'demande-' || n, 'pending', now() - n * interval '1 minute' from generate_series(1, 1050) n`, { id: creator.id });
    stack.sql(`insert into public.game_events (game_id, event_type)
      select id, 'view' from public.games where slug in ('demande-1', 'demande-1050')`);
    try {
      const page = await freshPage();
      const reads = [];
      page.on('request', (request) => {
        const address = new URL(request.url());
        if (address.pathname === '/rest/v1/game_events') reads.push(address.search.length);
      });
      await signInThroughPage(page, creator.email, creator.password);
      await waitForToast(page, 'Connexion réussie.');
      await page.waitForFunction(() => document.getElementById('myCount').textContent === '1050', undefined, { timeout: 120_000 });
      await page.waitForFunction(() => document.querySelectorAll('#myGames .rowitem').length === 1050, undefined, { timeout: 120_000 });
      const lines = await page.evaluate(() => Object.fromEntries([...document.querySelectorAll('#myGames .rowitem')]
        .filter((row) => /^Demande (1|1050)$/.test(row.querySelector('b').textContent))
        .map((row) => [row.querySelector('b').textContent, row.querySelector('small').textContent.split(' · ')[2]])));
      assert.deepEqual(lines, { 'Demande 1': '1 vues', 'Demande 1050': '1 vues' });
      assert.ok(reads.length >= 11 && Math.max(...reads) < 8000, `${reads.length} event reads, longest ${Math.max(...reads)}`);
      await page.click('.side [data-go=account]');
      await page.click('#logoutBtn');
      await waitForToast(page, 'Déconnexion effectuée.');

      await signInThroughPage(page, admin.email, admin.password);
      await waitForToast(page, 'Connexion réussie.');
      await page.click('#adminNav');
      await page.waitForFunction(() => Number(document.getElementById('adminTotal').textContent) > 1050, undefined, { timeout: 120_000 });
      const total = Number(stack.sql('select count(*) from public.games'));
      const pending = Number(stack.sql(`select count(*) from public.games where status = 'pending'`));
      assert.deepEqual(await page.evaluate(() => [document.getElementById('adminTotal').textContent, document.getElementById('adminPending').textContent]),
        [String(total), String(pending)]);

      // A game deleted while its review is open: the decision says so and the list is read again.
      const doomed = stack.sql(`select id from public.games where slug = 'demande-7'`);
      await page.click('#adminList .rowitem:has(b:text-is("Demande 7")) .btn.ghost');
      await page.waitForSelector('#adminReview.active .review-actions');
      stack.sql(`delete from public.games where id = :'id'`, { id: doomed });
      await page.click('#adminReview .review-actions .btn.primary');
      await waitForToast(page, 'Jeu introuvable : rien n’a été modifié.');
      await page.waitForFunction((expected) => document.getElementById('admin').classList.contains('active') &&
        document.getElementById('adminTotal').textContent === expected, String(total - 1)).catch(async (failure) => {
        throw new Error(`${failure.message}: ${JSON.stringify(await page.evaluate(() => [document.querySelector('.page.active')?.id,
          document.getElementById('adminTotal').textContent, location.hash]))}, wanted ${total - 1}`);
      });
      // The same from the list's quick decision, and from featuring.
      const quick = stack.sql(`select id from public.games where slug = 'demande-8'`);
      stack.sql(`delete from public.games where id = :'id'`, { id: quick });
      await page.click('#adminList .rowitem:has(b:text-is("Demande 8")) .btn.primary');
      await waitForToast(page, 'Jeu introuvable : rien n’a été modifié.');
      await page.waitForFunction(() => ![...document.querySelectorAll('#adminList .rowitem b')].some((b) => b.textContent === 'Demande 8'));
      const featured = stack.sql(`select id from public.games where slug = 'demande-9'`);
      await page.click('#adminList .rowitem:has(b:text-is("Demande 9")) .btn.ghost');
      await page.waitForSelector('#adminReview.active .review-actions');
      stack.sql(`delete from public.games where id = :'id'`, { id: featured });
      await page.click('#adminReview .review-actions .btn.ghost:text-is("Mettre à la une")');
      await waitForToast(page, 'Jeu introuvable : rien n’a été modifié.');
      await page.waitForFunction(() => document.getElementById('admin').classList.contains('active'));
      await page.close();
    } finally {
      stack.sql(`delete from public.games where developer_id = :'id'`, { id: creator.id });
    }
  });
});

describe('every page', () => {
  // The pages as a signed-in administrator sees them, each opened by its address, and what makes
  // it ready to be looked at.
  const PAGES = [
    ['home', '#/', () => document.querySelectorAll('#popularGames .card:not(.placeholder)').length > 0],
    ['catalog', '#/catalogue', () => document.querySelectorAll('#catalogGames .card:not(.placeholder)').length > 0],
    ['game', null, () => document.querySelector('#gameContent h1') !== null],
    ['studios', '#/studios', () => document.querySelector('#studioGrid .studio-card') !== null],
    ['studio', null, () => document.querySelector('#studioContent .card') !== null],
    ['library', '#/bibliotheque', () => document.getElementById('libraryCount').textContent === 'Application bureau requise'],
    ['privacy', '#/confidentialite', () => true],
    ['dashboard', '#/espace', () => document.getElementById('myCount').textContent !== '—'],
    ['project', null, () => document.querySelector('#projectContent .project-reason') !== null],
    ['create', '#/publier', () => true],
    ['account', '#/compte', () => document.getElementById('accountEmail').textContent !== ''],
    ['admin', '#/administration', () => document.getElementById('adminTotal').textContent !== '—'],
    ['adminReview', null, () => document.querySelector('#reviewContent .review-actions') !== null],
  ];

  it('names every control, keeps text legible and contrasted, on every page at 1440 and 400 px', limit, async () => {
    const problems = [];
    // A refused game of the administrator's own, for the page of a project.
    const [project] = stack.seed('games', [{
      developer_id: admin.id, title: 'Projet à corriger', slug: `projet-a-corriger-${Date.now() % 1e6}`, status: 'rejected',
      rejection_reason: 'Ajoutez des captures d’écran.',
    }]);
    const addresses = {
      game: `#/jeu/${games.abysses.slug}`, studio: `#/studio/${lumen.id}`, adminReview: `#/administration/${games.abysses.id}`,
      project: `#/espace/${project.id}`,
    };
    for (const width of [1440, 800, 400]) {
      const page = await freshPage({ width, height: 900 });
      // Signed out first: the sign-in page's three forms.
      const forms = [['login', () => page.click('#loginTab')], ['signup', () => page.click('#signupTab')],
        ['forgotten', async () => { await page.click('#loginTab'); await page.click('#auth .forgot a'); }]];
      for (const [view, prepare] of forms) {
        await page.goto(`${stack.webUrl}#/connexion`);
        await page.waitForSelector('#auth.active');
        await prepare();
        if (width !== 800) problems.push(...(await accessibilityProblems(page)).map((p) => `auth ${view} ${width}: ${p}`));
        await screenshot(page, `store-auth-${view}-${width}.png`);
      }
      await page.goto(`${stack.webUrl}#/connexion`);
      await signInThroughPage(page, admin.email, admin.password);
      await waitForToast(page, 'Connexion réussie.');
      await page.waitForFunction(() => document.getElementById('toast').classList.contains('hidden'), undefined, { timeout: 10_000 });
      for (const [id, address, ready] of PAGES) {
        await page.goto(`${stack.webUrl}${address ?? addresses[id]}`);
        await page.waitForFunction((shown) => document.getElementById(shown).classList.contains('active'), id);
        await page.waitForFunction(ready).catch((failure) => { throw new Error(`${id} at ${width} px not ready: ${failure.message}`); });
        await page.waitForFunction(() => [...document.querySelectorAll('.page.active img')].every((i) => i.complete || i.loading === 'lazy'));
        if (width !== 800) problems.push(...(await accessibilityProblems(page)).map((p) => `${id} ${width}: ${p}`));
        await screenshot(page, `store-${id}-${width}.png`);
      }
      await page.close();
    }
    stack.sql(`delete from public.games where id = :'id'`, { id: project.id });
    assert.deepEqual(problems, []);
  });
});

describe('with the desktop application’s bridge', () => {
  let bridged;
  let bridge;
  let home;
  let player;
  before(async () => {
    home = await mkdtemp(path.join(os.tmpdir(), 'kivora-store-'));
    bridged = await GuardedBrowser.start();
    bridge = await attachNativeBridge(bridged.context, { home });
    player = await stack.createAccount({ email: uniqueEmail('clavier'), displayName: 'Kim' });
  });
  after(async () => {
    await bridged?.stop();
    await bridge?.stop();
    await removeFolder(home);
  });
  afterEach(() => bridged.assertClean());

  it('reaches an installed game’s "▶ Jouer" with the keyboard alone, and plays it while the service is down', limit, async () => {
    const page = await openFreshPage(bridged, stack.webUrl, { ready: loaded });
    await signInThroughPage(page, player.email, player.password);
    await waitForToast(page, 'Connexion réussie.');
    await page.goto(`${stack.webUrl}#/jeu/${games.abysses.slug}`);
    await page.click('#gameContent aside .btn.primary');
    await waitForToast(page, 'Installation terminée ! Raccourci Bureau créé.');
    const evidence = path.join(home, 'abysses-lance.txt');
    const exists = () => access(evidence).then(() => true, () => false);

    // [the state of the service, then the keyboard from the home page to the library's "▶ Jouer"]
    for (const service of ['up', 'down']) {
      await rm(evidence, { force: true });
      if (service === 'down') await stack.stopBackend();
      try {
        await page.goto(`${stack.webUrl}#/`);
        await page.waitForFunction(loaded);
        await tabTo(page, focused, { wanted: 'aside button Ma bibliothèque' });
        await page.keyboard.press('Enter');
        await page.waitForFunction(() => document.querySelector('#libraryGames .library-card'));
        assert.equal(await page.evaluate(focused), 'library h1 Ma bibliothèque.', service);
        await tabTo(page, focused, { wanted: 'library button Jouer à Lumière des Abysses' });
        await page.keyboard.press('Enter');
        await waitFor(`the game to run with the service ${service}`, exists);
        if (service === 'down') {
          // The page's requests (the play counted) find the service out of reach.
          await page.waitForFunction(() => document.getElementById('state').textContent === '● Hors ligne');
          await screenshot(page, 'store-offline-library-1440.png');
        }
      } finally {
        if (service === 'down') await stack.startBackend();
      }
    }
    assert.equal((await readFile(evidence, 'utf8')).trim().endsWith('Abysses.exe'), true);
    await page.close();
  });
});
