// The page as built, in headless Chromium, served by kivora-web and talking to the local backend
// on a private cluster: skeleton, navigation and guards, notifications, sign-up with consent,
// sign-in and the header's states, the design at three widths, and the offline shell. Every test
// ends with no content-policy violation and no request that left 127.0.0.1.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { describe, it } from 'node:test';
import { waitFor } from './lib/processes.mjs';
import { signInThroughPage, uniqueEmail, waitForToast } from './lib/page-stack.mjs';
import { activePage, pageSuite, screenshot } from './lib/page-suite.mjs';

const { stack, freshPage } = pageSuite();
// Each test ends well within this, or fails instead of holding the suite.
const limit = { timeout: 150_000 };
// The Windows installer package this build offers, if any (the test command builds it first).
const installer = process.env.KIVORA_INSTALLER_PACKAGE;

const highlighted = (page) => page.evaluate(() => [...document.querySelectorAll('[data-go].active')].map((b) => b.dataset.go));
const header = (page) => page.evaluate(() => ({
  state: document.getElementById('state').textContent,
  button: document.getElementById('authBtn').textContent,
  avatar: document.getElementById('avatar').textContent,
  administration: !document.getElementById('adminNav').classList.contains('hidden'),
}));
const SIGNED_OUT = { state: '● Catalogue public', button: 'Connexion', avatar: 'K', administration: false };

function waitForHeader(page, state) {
  return page.waitForFunction((expected) => document.getElementById('state').textContent === expected, state);
}

describe('page shell', () => {
  it('starts signed out with its skeleton, packed libraries and fonts, and nothing from elsewhere', limit, async () => {
    const page = await freshPage();
    const shell = await page.evaluate(async () => {
      await document.fonts.ready;
      const text = (selector) => [...document.querySelectorAll(selector)].map((e) => e.textContent.trim());
      return {
        title: document.title,
        lang: document.documentElement.lang,
        theme: document.querySelector('meta[name=theme-color]').content,
        description: document.querySelector('meta[name=description]').content,
        icon: document.querySelector('link[rel=icon]').getAttribute('href'),
        manifest: document.querySelector('link[rel=manifest]').getAttribute('href'),
        sections: [...document.querySelectorAll('.wrap > section.page')].map((s) => s.id),
        active: [...document.querySelectorAll('.page.active')].map((s) => s.id),
        labels: text('.side .label'),
        navs: [...document.querySelectorAll('.side nav.nav')].map((nav) =>
          [...nav.querySelectorAll('button')].map((b) => `${b.dataset.go}:${b.textContent.trim()}`)),
        icons: [...document.querySelectorAll('.nav button')].every((b) => b.querySelector('i.navicon > svg')?.getAttribute('viewBox') === '0 0 24 24'),
        brand: text('.brand div > *'),
        sidefoot: document.querySelector('.sidefoot').innerText,
        search: document.getElementById('search').placeholder,
        download: ((link) => link && [link.textContent, link.getAttribute('href'), link.hasAttribute('download')])(document.getElementById('desktopDownloadBtn')),
        footer: document.querySelector('.foot').textContent,
        toastHidden: document.getElementById('toast').classList.contains('hidden'),
        libraries: [typeof window.supabase?.createClient, typeof window.tus?.Upload],
        // Named by their digest (the name's 16 hex digits left out here).
        integrity: [...document.querySelectorAll('script[src]')].map((s) => [s.getAttribute('src').replace(/\.[0-9a-f]{16}\.js$/, '.js'), s.integrity.startsWith('sha384-')]),
        inlineHandlers: [...document.querySelectorAll('*')].filter((e) => [...e.attributes].some((a) => /^on/i.test(a.name) || a.name === 'style')).length,
        fonts: [...document.fonts].filter((f) => f.status === 'loaded').map((f) => `${f.family} ${f.weight}`).sort(),
        bodyFont: getComputedStyle(document.body).fontFamily,
        background: getComputedStyle(document.body).backgroundColor,
      };
    });
    assert.deepEqual(shell, {
      title: 'Kivora — Tessaly',
      lang: 'fr',
      theme: '#090a12',
      description: 'Kivora, la vitrine gratuite des jeux indépendants de Tessaly.',
      icon: './assets/logo.png',
      manifest: './manifest.webmanifest',
      sections: ['home', 'catalog', 'library', 'game', 'auth', 'recovery', 'studios', 'studio', 'privacy', 'dashboard', 'project',
        'create', 'account', 'admin', 'adminReview'],
      active: ['home'],
      // No group title stands over an empty group.
      labels: ['EXPLORER', 'CRÉATEURS', 'COMPTE'],
      navs: [
        ['home:Accueil', 'catalog:Découvrir', 'library:Ma bibliothèque', 'studios:Studios'],
        ['dashboard:Mon espace', 'create:Publier un jeu'],
        ['admin:Administration', 'account:Mon compte'],
      ],
      icons: true,
      brand: ['KIVORA', 'BY TESSALY'],
      sidefoot: "L'indépendance a sa place.\nTessaly",
      search: 'Rechercher un jeu ou un studio…',
      // The download link exists only in a build that carries the Windows installer package.
      download: installer ? ['↓ Télécharger Kivora pour Windows', './Kivora-Setup.msi', true] : null,
      footer: 'Tessaly © 2026 · Kivora. Plateforme indépendante pour les créateurs.Confidentialité & conditions',
      toastHidden: true,
      // The upload client comes only with the creator's pages (below).
      libraries: ['function', 'undefined'],
      integrity: [['./assets/vendor/supabase.js', true]],
      inlineHandlers: 0,
      fonts: shell.fonts.filter((f) => /^(DM Sans|Space Grotesk) /.test(f)),
      bodyFont: '"DM Sans", sans-serif',
      background: 'rgb(9, 10, 18)',
    });
    assert.ok(shell.fonts.includes('DM Sans 400') && shell.fonts.includes('Space Grotesk 700'), shell.fonts.join());
    assert.deepEqual(await header(page), SIGNED_OUT);

    // The submission form brings the upload client, with its integrity, once however often it opens.
    await page.click('#home .hero [data-open-page=create]');
    await page.waitForFunction(() => typeof window.tus?.Upload === 'function');
    await page.click('.brand');
    await page.click('#home .hero [data-open-page=create]');
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('script[src*="/vendor/tus."]')]
      .map((s) => [s.getAttribute('src').replace(/\.[0-9a-f]{16}\.js$/, '.js'), s.integrity.startsWith('sha384-')])),
    [['./assets/vendor/tus.min.js', true]]);
    await page.close();
  });

  it('saves the Windows installer package itself from the download link', { ...limit, skip: !installer && 'no installer package in this build' }, async () => {
    const page = await freshPage();
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#desktopDownloadBtn')]);
    assert.equal(download.suggestedFilename(), 'Kivora-Setup.msi');
    const saved = await readFile(await download.path());
    assert.ok(saved.equals(await readFile(installer)), 'the very package the Windows build made');
    assert.equal(saved.subarray(0, 8).toString('hex'), 'd0cf11e0a1b11ae1');
    await page.close();
  });

  it('switches pages, guards the sidebar and gives each page its address', limit, async () => {
    const page = await freshPage();
    const start = await page.evaluate(() => [location.pathname, history.length]);
    // [what is clicked, the page then shown, the sidebar button then highlighted, the address]
    const steps = [
      ['.side [data-go=catalog]', 'catalog', ['catalog'], '#/catalogue'],
      ['.side [data-go=library]', 'auth', [], '#/connexion?retour=%2Fbibliotheque'],
      ['.side [data-go=dashboard]', 'auth', [], '#/connexion?retour=%2Fespace'],
      ['.side [data-go=studios]', 'studios', ['studios'], '#/studios'],
      ['.side [data-go=create]', 'auth', [], '#/connexion?retour=%2Fpublier'],
      ['.side [data-go=account]', 'auth', [], '#/connexion?retour=%2Fcompte'],
      ['.brand', 'home', ['home'], '#/'],
      ['#home .hero [data-open-page=catalog]', 'catalog', ['catalog'], '#/catalogue'],
      ['.side [data-go=home]', 'home', ['home'], '#/'],
      ['#home .hero [data-open-page=create]', 'create', ['create'], '#/publier'], // no guard on the home page's button
      ['#createBack', 'auth', [], '#/connexion?retour=%2Fespace'], // "Retour": the dashboard itself sends a visitor to sign in
      ['.foot-link', 'privacy', [], '#/confidentialite'],
      ['#privacy [data-open-page=auth]', 'auth', [], '#/connexion'],
      ['#auth .forgot a', 'recovery', [], '#/mot-de-passe-oublie'],
      ['#recovery [data-open-page=auth]', 'auth', [], '#/connexion'],
      ['#signupTab', 'auth', [], '#/connexion'],
      ['#auth .consent a', 'privacy', [], '#/confidentialite'],
      ['#authBtn', 'auth', [], '#/connexion'],
    ];
    for (const [selector, shown, lit, address] of steps) {
      await page.click(selector);
      await page.waitForFunction((expected) => location.hash === expected, address, { timeout: 5000 }).catch(() => {});
      assert.deepEqual(await activePage(page), [shown], selector);
      assert.deepEqual(await highlighted(page), lit, selector);
      assert.equal(await page.evaluate(() => location.hash), address, selector);
    }
    // The highlighted button is also the current page for assistive technologies.
    await page.click('.side [data-go=studios]');
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('[aria-current]')].map((b) => `${b.dataset.go}:${b.getAttribute('aria-current')}`)),
      ['studios:page']);
    // Signed out, even the administrator's button (were it shown) opens the sign-in page.
    await page.click('.brand');
    await page.evaluate(() => document.getElementById('adminNav').classList.remove('hidden'));
    await page.click('#adminNav');
    assert.deepEqual(await activePage(page), ['auth']);
    // Every page shown is an entry of the history, in the same document.
    const [path, length] = await page.evaluate(() => [location.pathname, history.length]);
    assert.equal(path, start[0]);
    assert.ok(length > start[1] + 10, `${length} entries`);
    await page.close();
  });

});

describe('accounts', () => {
  const consentRows = (userId) => Number(stack.sql(`select count(*) from public.privacy_consents where user_id = :'id'`, { id: userId }));

  it('asks for consent before any request, signs up once, and records the consent once', limit, async () => {
    const page = await freshPage();
    const signups = [];
    const consentWrites = [];
    page.on('request', (request) => {
      if (request.url().includes('/auth/v1/signup')) signups.push(request.url());
      if (request.url().includes('/rest/v1/privacy_consents') && request.method() === 'POST') consentWrites.push(request.url());
    });
    await page.click('#authBtn');
    await page.click('#signupTab');
    assert.deepEqual(await page.evaluate(() => ({
      fields: !document.getElementById('signupFields').classList.contains('hidden'),
      captcha: !document.getElementById('turnstileMount').classList.contains('hidden'),
      captchaScripts: [...document.scripts].filter((s) => s.src.includes('turnstile')).length,
      submit: document.getElementById('authSubmit').textContent,
      hint: document.getElementById('authHint').textContent,
    })), {
      fields: true, captcha: false, captchaScripts: 0, submit: 'Créer mon compte →',
      hint: 'Votre compte Kivora sera conservé sur cet appareil après connexion.',
    });
    const email = uniqueEmail('elodie');
    await page.fill('#displayName', '  Élodie  ');
    await page.fill('#studioName', ' Studio Nova ');
    await page.fill('#email', ` ${email} `);
    await page.fill('#password', 'mot-de-passe-solide');
    await page.click('#authSubmit');
    await waitForToast(page, 'Veuillez accepter la politique de confidentialité pour créer un compte.');
    assert.equal(signups.length, 0);

    // The request is held until the button has been seen disabled and a second submission refused.
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    let reached;
    const arrived = new Promise((resolve) => { reached = resolve; });
    await page.route('**/auth/v1/signup', async (route) => { reached(); await held; await route.continue(); });
    await page.check('#privacyAccept');
    await page.click('#authSubmit');
    await arrived;
    assert.equal(await page.evaluate(() => document.getElementById('authSubmit').disabled), true);
    await page.evaluate(() => document.getElementById('authForm').requestSubmit());
    release();
    await waitForToast(page, 'Compte créé !');
    assert.equal(signups.length, 1);
    assert.deepEqual(await activePage(page), ['dashboard']);
    assert.deepEqual(await header(page), { state: '● Connecté', button: 'Mon espace', avatar: 'É', administration: false });
    assert.equal(await page.evaluate(() => document.getElementById('authSubmit').disabled), false);

    const account = JSON.parse(stack.sql(`select json_build_object('id', id, 'meta', raw_user_meta_data) from auth.users where email = :'email'`, { email }));
    assert.equal(account.meta.display_name, 'Élodie');
    assert.equal(account.meta.studio_name, 'Studio Nova');
    assert.equal(account.meta.privacy_policy_version, '2026-11-22-draft');
    assert.match(account.meta.privacy_accepted_at, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    const consents = JSON.parse(stack.sql(
      `select json_agg(json_build_object('version', policy_version, 'at', accepted_at)) from public.privacy_consents where user_id = :'id'`,
      { id: account.id }));
    assert.equal(consents.length, 1);
    assert.equal(consents[0].version, '2026-11-22-draft');
    assert.equal(Date.parse(consents[0].at), Date.parse(account.meta.privacy_accepted_at));

    // A reload restores the session and finds the consent: nothing is written again.
    const writes = consentWrites.length;
    await page.reload();
    await waitForHeader(page, '● Connecté');
    assert.equal(consentWrites.length, writes);
    assert.equal(consentRows(account.id), 1);
    await page.close();
  });

  it('signs in and out, with the three header states', limit, async () => {
    const creator = await stack.createCreator({ email: uniqueEmail('zoe'), displayName: '' });
    const admin = await stack.createAdministrator();
    const page = await freshPage();

    await signInThroughPage(page, creator.email, 'pas-le-bon-mot-de-passe');
    await waitForToast(page, 'Invalid login credentials');
    assert.deepEqual(await activePage(page), ['auth']);
    assert.equal(await page.inputValue('#email'), creator.email);

    await page.fill('#password', creator.password);
    await page.click('#authSubmit');
    await waitForToast(page, 'Connexion réussie.');
    assert.deepEqual(await activePage(page), ['dashboard']);
    // No display name: the e-mail address's first letter, in upper case.
    assert.deepEqual(await header(page), { state: '● Connecté', button: 'Mon espace', avatar: 'Z', administration: false });
    assert.equal(consentRows(creator.id), 0, 'an account made without the form records no consent');
    // The administrator's button, hidden from other accounts, refuses them if it shows anyway.
    await page.evaluate(() => document.getElementById('adminNav').classList.remove('hidden'));
    await page.click('#adminNav');
    await waitForToast(page, 'Accès réservé aux administrateurs.');
    assert.deepEqual(await activePage(page), ['dashboard']);
    await page.click('.side [data-go=library]');
    assert.deepEqual(await activePage(page), ['library']);
    await page.click('#authBtn');
    assert.deepEqual(await activePage(page), ['dashboard']);

    await page.click('.side [data-go=account]');
    await page.click('#logoutBtn');
    await waitForToast(page, 'Déconnexion effectuée.');
    assert.deepEqual(await activePage(page), ['home']);
    assert.deepEqual(await header(page), SIGNED_OUT);

    await signInThroughPage(page, admin.email, admin.password);
    await waitForToast(page, 'Connexion réussie.');
    assert.deepEqual(await header(page), { state: '● Administrateur', button: 'Mon espace', avatar: 'A', administration: true });
    await page.click('#adminNav');
    assert.deepEqual(await activePage(page), ['admin']);
    assert.deepEqual(await highlighted(page), ['admin']);
    await screenshot(page, 'page-administrator-1440.png');
    await page.close();
  });

  it('recovers a forgotten password through the mailed code, once, and signs in with the new one', limit, async () => {
    const account = await stack.createCreator({ email: uniqueEmail('oubli') });
    const page = await freshPage();
    await page.click('#authBtn');
    await page.click('#signupTab');
    assert.equal(await page.isVisible('#auth .forgot a'), false, 'no forgotten password while signing up');
    await page.click('#loginTab');
    await page.click('#auth .forgot a');
    assert.deepEqual(await activePage(page), ['recovery']);

    // An address without an account is answered as one with an account, and gets no mail.
    const stranger = uniqueEmail('inconnu');
    await page.fill('#recoverEmail', stranger);
    await page.click('#recoverSubmit');
    await waitForToast(page, 'Si un compte Kivora utilise cette adresse, un code vient de lui être envoyé.');
    await page.fill('#recoverEmail', account.email.toUpperCase());
    await page.click('#recoverSubmit');
    // The same words again: the answer has come once the address is carried over.
    await page.waitForFunction((email) => document.getElementById('resetEmail').value === email, account.email.toUpperCase());
    await waitForToast(page, 'Si un compte Kivora utilise cette adresse, un code vient de lui être envoyé.');
    assert.deepEqual(await stack.mails(stranger), []);
    const mails = await stack.mails(account.email);
    assert.equal(mails.length, 1);
    const code = /\b[A-Z2-9]{4}-[A-Z2-9]{4}-[A-Z2-9]{4}\b/.exec(mails[0])?.[0];
    assert.ok(code, mails[0]);
    // The code is next.
    assert.equal(await page.evaluate(() => document.activeElement.id), 'resetCode');
    await screenshot(page, 'page-recovery-1440.png');

    await page.fill('#resetCode', 'AAAA-BBBB-CCCC');
    await page.fill('#resetPassword', 'un-nouveau-secret');
    await page.click('#resetSubmit');
    await waitForToast(page, 'Code invalide ou expiré : demandez-en un nouveau.');
    assert.deepEqual(await header(page), SIGNED_OUT);

    await page.fill('#resetCode', code.toLowerCase());
    await page.click('#resetSubmit');
    await waitForToast(page, 'Mot de passe modifié : vous êtes connecté.');
    assert.deepEqual(await activePage(page), ['dashboard']);
    await waitForHeader(page, '● Connecté');

    // Out, then in with the new password only; the code served once.
    await page.click('.side [data-go=account]');
    await page.click('#logoutBtn');
    await waitForToast(page, 'Déconnexion effectuée.');
    await signInThroughPage(page, account.email, account.password);
    await waitForToast(page, 'Invalid login credentials');
    await page.fill('#password', 'un-nouveau-secret');
    await page.click('#authSubmit');
    await waitForToast(page, 'Connexion réussie.');
    await page.click('.side [data-go=account]');
    await page.click('#logoutBtn');
    await waitForToast(page, 'Déconnexion effectuée.');
    await page.click('#authBtn');
    await page.click('#auth .forgot a');
    await page.fill('#resetEmail', account.email);
    await page.fill('#resetCode', code);
    await page.fill('#resetPassword', 'encore-un-autre');
    await page.click('#resetSubmit');
    await waitForToast(page, 'Code invalide ou expiré : demandez-en un nouveau.');
    await page.close();
  });

  it('finds a consent already recorded for the account and version, and writes nothing', limit, async () => {
    const acceptedAt = '2026-11-22T08:30:00.000Z';
    const account = await stack.createCreator({
      metadata: { privacy_policy_version: '2026-11-22-draft', privacy_accepted_at: acceptedAt },
    });
    const [seeded] = stack.seed('privacy_consents', [{ user_id: account.id, policy_version: '2026-11-22-draft', accepted_at: acceptedAt }]);
    assert.ok(seeded.id);
    const page = await freshPage();
    const writes = [];
    page.on('request', (request) => {
      if (request.url().includes('/rest/v1/privacy_consents') && request.method() !== 'GET') writes.push(request.url());
    });
    await signInThroughPage(page, account.email, account.password);
    await waitForToast(page, 'Connexion réussie.');
    assert.deepEqual(writes, []);
    assert.equal(consentRows(account.id), 1);
    await page.close();
  });

  it('never paints an administrator header after sign-out, whatever order the reads end in', limit, async () => {
    const admin = await stack.createAdministrator({ displayName: 'Sam' });
    const page = await freshPage();
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    const reads = [];
    await page.route('**/rest/v1/profiles*', async (route) => {
      reads.push(route.request());
      await held;
      await route.continue();
    });
    const finished = [];
    page.on('requestfinished', (request) => { if (request.url().includes('/rest/v1/profiles')) finished.push(request); });

    await signInThroughPage(page, admin.email, admin.password);
    await waitFor('the profile read of the sign-in', () => reads.length > 0);
    // Signed out while the sign-in's reading of the profile (an administrator's) is still out.
    await page.evaluate(() => document.getElementById('logoutBtn').click());
    await waitForToast(page, 'Déconnexion effectuée.');
    release();
    await page.waitForFunction(() => !document.getElementById('authSubmit').disabled);
    await waitFor('every profile read to end', () => finished.length === reads.length);
    await page.evaluate(() => new Promise((resolve) => { setTimeout(() => setTimeout(resolve, 0), 0); }));
    assert.deepEqual(await header(page), SIGNED_OUT);
    assert.deepEqual(await activePage(page), ['home']);
    await page.close();
  });

  it('with e-mail confirmation: says so, stays on the form, and records the consent at the first sign-in', limit, async () => {
    await stack.stopBackend();
    await stack.startBackend({ requireEmailConfirmation: true });
    try {
      const page = await freshPage();
      const email = uniqueEmail('confirmer');
      await page.click('#authBtn');
      await page.click('#signupTab');
      await page.fill('#displayName', 'Noé');
      await page.fill('#email', email);
      await page.fill('#password', 'mot-de-passe-solide');
      await page.check('#privacyAccept');
      await page.click('#authSubmit');
      // What the service's operator would change stays in the console; the person is told what to do.
      await waitForToast(page, 'Compte créé ! Confirmez votre adresse e-mail avec le lien reçu, puis connectez-vous.');
      assert.deepEqual(await activePage(page), ['auth']);
      assert.deepEqual(await header(page), SIGNED_OUT);
      const account = JSON.parse(stack.sql(`select json_build_object('id', id, 'meta', raw_user_meta_data) from auth.users where email = :'email'`, { email }));
      assert.equal(consentRows(account.id), 0);

      stack.sql(`update auth.users set email_confirmed_at = now() where id = :'id'`, { id: account.id });
      await page.click('#loginTab');
      await page.click('#authSubmit');
      await waitForToast(page, 'Connexion réussie.');
      const at = stack.sql(`select to_json(accepted_at) from public.privacy_consents where user_id = :'id'`, { id: account.id });
      assert.equal(Date.parse(JSON.parse(at)), Date.parse(account.meta.privacy_accepted_at), 'the time of the sign-up form');
      await page.close();
    } finally {
      await stack.stopBackend();
      await stack.startBackend();
    }
  });
});

describe('design', () => {
  // Fills the pages with one example of each element of the design vocabulary, built as the
  // features build them (text written as text, styles through classes).
  async function sampleElements(page) {
    await page.evaluate(() => {
      const make = (tag, className, text, children = []) => {
        const element = document.createElement(tag);
        if (className) element.className = className;
        if (text !== undefined) element.textContent = text;
        element.append(...children);
        return element;
      };
      const art = (hue) => `data:image/svg+xml;charset=utf-8,${encodeURIComponent(
        `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 80 45"><rect width="80" height="45" fill="hsl(${hue} 45% 35%)"/></svg>`)}`;
      const picture = (className, source) => { const img = make('img', className); img.src = source; img.alt = ''; return img; };
      const card = (title, genre, hue, favourite) => make('article', 'card', undefined, [
        make('div', 'artwrap', undefined, [picture('art', art(hue)), picture('game-icon', art(hue + 40)),
          make('button', `fav-btn${favourite ? ' active' : ''}`, favourite ? '◆' : '◇')]),
        make('div', 'cardbody', undefined, [make('div', 'kicker', genre), make('h3', '', title), make('div', 'muted', 'Atelier Lumen'),
          make('div', 'cardfoot', undefined, [make('span', 'free', 'GRATUIT'), make('span', '', 'Voir le jeu →')]),
          make('div', 'card-actions', undefined, [make('button', 'btn primary small', '↓ Installer')])]),
      ]);
      const titles = [['Les Jardins de Néon', 'Aventure'], ['Circuit Aurore', 'Course'], ['Forge Céleste', 'RPG'],
        ['Échos du Vide', 'Réflexion'], ['Brume', 'Horreur']];
      document.getElementById('popularGames').replaceChildren(...titles.slice(0, 4).map(([t, g], i) => card(t, g, 260 + i * 25, i === 1)));
      document.getElementById('homeGames').replaceChildren(make('div', 'empty', 'Le catalogue se remplit bientôt. Les jeux approuvés apparaîtront ici.'));
      document.getElementById('filters').replaceChildren(...['Tous', 'Aventure', 'Course', 'RPG'].map((g, i) => make('button', `tab${i === 0 ? ' active' : ''}`, g)));
      document.getElementById('catalogGames').replaceChildren(...titles.map(([t, g], i) => card(t, g, 200 + i * 30, i === 0)));
      const badges = ['draft', 'pending', 'approved', 'rejected', 'other'].map((s) => make('span', `badge ${s}`, s));
      document.getElementById('myGames').replaceChildren(...badges.map((badge, i) => make('div', 'rowitem', undefined, [
        make('div', '', undefined, [make('b', '', titles[i][0]), make('small', '', `${titles[i][1]} · 22/11/2026 · 3 vues · 1 téléchargements · 0 installations · 0 lancements`)]), badge])));
    });
  }

  const layout = (page) => page.evaluate(() => {
    const box = (selector) => document.querySelector(selector).getBoundingClientRect();
    const style = (selector) => getComputedStyle(document.querySelector(selector));
    const grid = style('#catalogGames');
    return {
      side: box('.side').width,
      main: parseFloat(style('.main').marginLeft),
      labels: style('.side .label').display,
      navLabel: style('.nav span').display,
      columns: grid.gridTemplateColumns.split(' ').length,
      gap: grid.columnGap,
      state: style('#state').display,
      administration: style('#adminNav').display,
      header: box('.top').height,
    };
  });

  it('follows the three width ranges', limit, async () => {
    const page = await freshPage();
    await sampleElements(page);
    await page.click('.side [data-go=catalog]');
    await page.evaluate(() => document.getElementById('adminNav').classList.add('hidden'));
    const at = async (width) => { await page.setViewportSize({ width, height: 900 }); return layout(page); };
    const wide = await at(1440);
    assert.deepEqual({ ...wide, columns: wide.columns > 3 }, {
      side: 245, main: 245, labels: 'block', navLabel: 'block', columns: true, gap: '15px', state: 'block',
      administration: 'none', header: 70,
    });
    assert.deepEqual({ side: (await at(851)).side, labels: (await at(851)).labels }, { side: 245, labels: 'block' });
    const medium = await at(850);
    assert.deepEqual([medium.side, medium.main, medium.labels, medium.navLabel, medium.gap, medium.state],
      [78, 78, 'none', 'none', '15px', 'block']);
    const above = await at(621);
    assert.deepEqual([above.gap, above.state], ['15px', 'block']);
    const narrow = await at(620);
    assert.deepEqual([narrow.columns, narrow.gap, narrow.state, narrow.administration], [2, '9px', 'none', 'none']);
    const [first, second] = await page.evaluate(() => [...document.querySelectorAll('#catalogGames .card')].slice(0, 2)
      .map((c) => Math.round(c.getBoundingClientRect().width)));
    assert.equal(first, second, 'two equal columns');

    // The favourites toggle, a ghost button, turns primary when it is on.
    const toggle = await page.evaluate(() => {
      const button = document.getElementById('favoritesToggle');
      const before = getComputedStyle(button).backgroundImage;
      button.classList.add('primary');
      return [before, getComputedStyle(button).backgroundImage, getComputedStyle(button).color];
    });
    assert.deepEqual([toggle[0], toggle[1].startsWith('linear-gradient(100deg'), toggle[2]], ['none', true, 'rgb(16, 17, 26)']);

    const badges = await page.evaluate(() => Object.fromEntries([...document.querySelectorAll('#myGames .badge')]
      .map((b) => [b.textContent, getComputedStyle(b).color])));
    assert.deepEqual(badges, {
      draft: 'rgb(216, 200, 255)', pending: 'rgb(242, 200, 120)', approved: 'rgb(89, 223, 168)',
      rejected: 'rgb(255, 158, 181)', other: 'rgb(216, 200, 255)',
    });
    await page.close();
  });

  it('keeps screenshots at 1440, 800 and 400 pixels', limit, async () => {
    for (const width of [1440, 800, 400]) {
      const page = await freshPage({ width, height: 900 });
      await page.evaluate(() => document.fonts.ready);
      await screenshot(page, `page-home-${width}.png`);
      // Every control of the header lies within the window.
      const outside = await page.evaluate(() => [...document.querySelectorAll('.top .search, .top .right > *')]
        .filter((e) => getComputedStyle(e).display !== 'none')
        .filter((e) => { const box = e.getBoundingClientRect(); return box.left < 0 || box.right > window.innerWidth; })
        .map((e) => e.id || e.className));
      assert.deepEqual(outside, [], `header at ${width} px`);
      await sampleElements(page);
      await page.evaluate(() => window.scrollTo(0, document.querySelector('.promo-grid').offsetTop - 20));
      await screenshot(page, `page-home-cards-${width}.png`);
      for (const target of ['catalog', 'auth', 'recovery', 'privacy', 'dashboard', 'create', 'admin']) {
        // Shown as `go` shows them, without the sign-in guards and the loaders.
        await page.evaluate((id) => {
          for (const section of document.querySelectorAll('.page')) section.classList.toggle('active', section.id === id);
          for (const button of document.querySelectorAll('[data-go]')) button.classList.toggle('active', button.dataset.go === id);
          window.scrollTo(0, 0);
        }, target);
        await screenshot(page, `page-${target}-${width}.png`);
      }
      await page.close();
    }
  });
});

describe('offline shell', () => {
  it('opens from the service worker without a network, and never passes the page off as a file', limit, async () => {
    const account = await stack.createCreator();
    const page = await freshPage();
    await page.evaluate(() => navigator.serviceWorker.ready);
    await page.waitForFunction(() => navigator.serviceWorker.controller !== null);
    await signInThroughPage(page, account.email, account.password);
    await waitForToast(page, 'Connexion réussie.');
    // Online, the web host answers the installer when the build carries one, and an unknown path
    // with the page itself.
    assert.equal(await page.evaluate(async () => (await fetch('./Kivora-Setup.msi')).headers.get('content-type')),
      installer ? 'application/x-ole-storage' : 'text/html');

    await stack.stopWeb();
    await stack.stopBackend();
    try {
      await page.reload();
      // The service is out of reach, and the session is kept on the device.
      await waitForHeader(page, '● Hors ligne');
      await page.waitForFunction(() => document.getElementById('authBtn').textContent === 'Mon espace', null, { timeout: 20000 })
        .catch(() => {});
      assert.equal((await header(page)).button, 'Mon espace');
      // The reload stays on the page it showed, the creator's space, and names it in the title.
      assert.deepEqual(await page.evaluate(() => [document.title, typeof window.supabase.createClient]), ['Espace développeur — Kivora', 'function']);
      await page.click('.side [data-go=library]');
      assert.deepEqual(await page.evaluate(() => [
        document.getElementById('libraryCount').textContent,
        document.querySelector('#libraryGames .empty').textContent,
      ]), ['Application bureau requise',
        'La bibliothèque locale nécessite l’application Windows Kivora Desktop. Installez la version bureau pour gérer vos jeux et leurs raccourcis.']);
      await screenshot(page, 'page-offline-library-1440.png');

      const missing = await page.evaluate(() => fetch('./Kivora-Setup.msi').then((r) => `answered ${r.headers.get('content-type')}`, (e) => e.name));
      assert.equal(missing, 'TypeError');
      await page.goto(`${stack.webUrl}library`);
      assert.deepEqual(await activePage(page), ['home'], 'a page load of an address never cached gets the cached page');
    } finally {
      await stack.startBackend();
      await stack.startWeb();
    }
    await page.close();
  });
});

// Last: the fake clock, once installed, stays with the browser profile.
describe('notifications', () => {
  it('shows one notification at a time, hidden 4500 ms after the last one', limit, async () => {
    const page = await freshPage({ clock: true });
    // The page's clock stands still from here; only runFor moves it.
    await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
    const hidden = () => page.evaluate(() => document.getElementById('toast').classList.contains('hidden'));
    await page.click('#authBtn');
    await page.click('#signupTab');
    await page.fill('#email', 'personne@tests.kivora.local');
    await page.fill('#password', 'douze-caracteres');
    const consent = 'Veuillez accepter la politique de confidentialité pour créer un compte.';
    // Three notifications 2000 ms apart: the first one's delay would end 500 ms after the third.
    for (let shown = 0; shown < 3; shown += 1) {
      if (shown > 0) await page.clock.runFor(2000);
      await page.evaluate(() => { document.getElementById('toast').textContent = ''; });
      await page.click('#authSubmit');
      await waitForToast(page, consent);
    }
    await page.clock.runFor(4499);
    assert.equal(await hidden(), false);
    await page.clock.runFor(1);
    assert.equal(await hidden(), true);
    // The clock belongs to the whole browser profile: time flows again for what follows.
    await page.clock.resume();
    await page.close();
  });
});
