// Page switching and the pages' addresses. Each page section is registered once with what it does
// (`addPage`); the page script then shows a page with `open(page)`, opens it on one item with
// `open(page, args)` (a game, a studio, a submission) and runs a page's loader again with
// `reload(page)`. Pages reach each other only through here, so that no page imports another.
//
// Every page shown gets its address (lib/routes.js) as a new entry of the window's history, so
// Back and Forward move between pages, a page can be linked and a reload stays on it; the
// scroll position of each entry is kept, and given back when the entry is shown again.
import { addressOf, routeOf } from '../lib/routes.js';
import { state } from '../state.js';
import { announce } from './announcer.js';
import { $ } from './dom.js';
import { toast } from './toast.js';

// Page id → { load, open, address } as registered.
const pages = new Map();
// Pages the sidebar opens only for somebody signed in.
const SIGNED_IN_PAGES = new Set(['dashboard', 'create', 'account', 'admin', 'library']);
// Pages that an address opens only for somebody signed in: the submission form, which a visitor
// may open from the home page and which asks for a sign-in when sent, is not one.
const SIGNED_IN_ADDRESSES = new Set(['dashboard', 'project', 'account', 'admin', 'library', 'adminReview']);

// Whether the address of `page` with `args` opens only for somebody signed in: the submission
// form opened on one of the creator's games is the creator's.
const needsSession = (page, args) => SIGNED_IN_ADDRESSES.has(page) || (page === 'create' && Boolean(args?.id));

// The history entry shown: its key (kept in the entry's state) and what it shows.
let current = { key: 0, page: 'home', address: '#/' };
let keys = 0;
// History entry key → the window's scroll position when the entry was left.
const scrollOf = new Map();
// Each opening takes a number; an opening that waited for its item gives up when a newer one
// started meanwhile.
let openings = 0;

// Registers the page section `page`: `load()` runs on every visit of it; `open(args, how)` fills
// it for the arguments of its address (`args` a plain object of texts, as an address carries
// them) and answers false when there is nothing to show (it has told the user why); `how.fromAddress`
// is true when the address itself asked (a link, Back, a reload): the page then shows what became
// of the item instead of answering false. `address()` answers the arguments of the page as it
// stands (the catalogue's filters), written into its address.
export function addPage({ page, load, open: openItem, address }) {
  pages.set(page, { load, open: openItem, address });
}

function startLoader(page) {
  const loader = pages.get(page)?.load;
  if (!loader) return;
  try {
    Promise.resolve(loader()).catch((failure) => console.error(failure));
  } catch (failure) {
    console.error(failure);
  }
}

const headingOf = (section) => section?.querySelector('h1');

// The window's title and what is announced: the page's title without its closing full stop.
function pageTitle(section) {
  return (headingOf(section)?.textContent ?? '').trim().replace(/\.$/, '');
}

function show(page, { scroll = 0, smooth = true, focus = true, loader = true } = {}) {
  for (const section of document.querySelectorAll('.page')) section.classList.remove('active');
  const target = $(page);
  if (target?.classList.contains('page')) target.classList.add('active');
  for (const button of document.querySelectorAll('[data-go]')) {
    const shown = button.dataset.go === page;
    button.classList.toggle('active', shown);
    if (shown) button.setAttribute('aria-current', 'page');
    else button.removeAttribute('aria-current');
  }
  if (loader) startLoader(page);
  window.scrollTo({ top: scroll, behavior: smooth && scroll === 0 ? 'smooth' : 'instant' });
  const title = pageTitle(target);
  document.title = page === 'home' || !title ? 'Kivora — Tessaly' : `${title} — Kivora`;
  if (!focus) return;
  // The page's title takes the focus, so that the keyboard starts from it and a screen reader
  // reads it; the change is also said, for those that do not read a focused heading.
  const heading = headingOf(target);
  if (heading) {
    heading.setAttribute('tabindex', '-1');
    heading.focus({ preventScroll: true });
  }
  if (title) announce(`${title}.`);
}

const addressArgs = (page, args) => args ?? pages.get(page)?.address?.() ?? {};

function saveScroll() {
  scrollOf.set(current.key, window.scrollY);
}

// Makes `address` the shown entry: a new one (`push`), or the one shown (`replace`, or an entry
// the window has already made: Back, Forward, a followed link).
function record(page, address, how) {
  saveScroll();
  if (how === 'push' && address !== location.hash && address !== current.address) {
    keys += 1;
    history.pushState({ kivora: keys }, '', address);
    current = { key: keys, page, address };
    return;
  }
  const known = history.state?.kivora;
  const key = how === 'kept' && Number.isInteger(known) ? known : (how === 'kept' ? ++keys : current.key);
  if (location.hash !== address || !Number.isInteger(known) || known !== key) {
    try {
      history.replaceState({ kivora: key }, '', address);
    } catch (failure) {
      // The window limits how often the address may change; the page stays right without it.
      console.warn(failure);
    }
  }
  current = { key, page, address };
}

function guarded(page, address, how, args) {
  if (!needsSession(page, args) || state.session) return false;
  go('auth', { retour: address.slice(1) }, { how });
  return true;
}

// Shows `page`, filled for `args` when given, and makes its address the shown entry (`how`:
// 'push', 'replace' or 'kept'). `fromAddress` when the address asked for it.
async function go(page, args, { how = 'push', fromAddress = false, scroll = 0, focus = true } = {}) {
  const opening = ++openings;
  const entry = pages.get(page);
  // A page that fills itself from its address, opened without arguments, takes its defaults;
  // one that writes its own arguments (the catalogue's filters) keeps them.
  if (args === undefined && entry?.open && !entry.address) args = {};
  if (args !== undefined && entry?.open) {
    if (fromAddress) {
      // The address names the page: it is shown at once, and fills itself as its item comes.
      record(page, addressOf(page, addressArgs(page, args)), how);
      show(page, { loader: false, focus: false, scroll, smooth: false });
    }
    if ((await entry.open(args, { fromAddress })) === false) return false;
    if (opening !== openings) return false;
  } else if (args !== undefined && !fromAddress) {
    throw new Error(`the page ${page} opens on no item`);
  }
  record(page, addressOf(page, addressArgs(page, args)), how);
  show(page, { scroll, focus, smooth: !fromAddress });
  return true;
}

// Shows `page` and starts its loader; with `args`, the page first fills itself for them and is
// shown unless it answers false. Without `args` the page is shown at once.
export async function open(page, args) {
  return go(page, args);
}

// The arguments `go` takes for a route: a page that fills itself from its address gets them all
// (none meaning its defaults), the others none.
const argsOf = (route) => (pages.get(route.page)?.open ? route.args : undefined);

// Opens what an address of the page names (as `routeOf` reads it), with its guards; an address
// that names nothing opens the home page. `replace` takes the shown entry's place.
export function openAddress(address, { replace = false } = {}) {
  const route = routeOf(address) ?? { page: 'home', args: {} };
  const how = replace ? 'replace' : 'push';
  if (guarded(route.page, addressOf(route.page, route.args), how, route.args)) return Promise.resolve(false);
  return go(route.page, argsOf(route), { how, fromAddress: true });
}

// Runs the loader of `page` again, whichever page is shown (its list changed elsewhere); resolves
// when the loader has finished.
export async function reload(page) {
  await pages.get(page)?.load?.();
}

// Writes the address of `page`, as it now stands, in place of the shown entry's, when `page` is
// shown (the catalogue's filters changed). Written a moment after the last change: the window
// limits how often an address may change.
let rewriting = null;
export function rewriteAddress(page) {
  clearTimeout(rewriting);
  rewriting = setTimeout(() => {
    if (current.page !== page) return;
    const address = addressOf(page, addressArgs(page));
    if (address !== current.address) record(page, address, 'replace');
  }, 250);
}

// The address of the page shown, without its "#": where a sign-in returns to.
export const shownAddress = () => current.address.slice(1);

// Back, Forward, a link followed without the page's help, an address typed: the window has moved
// to another entry already; the page follows it, with the scroll position that entry had.
function followHistory() {
  if (location.hash === current.address && history.state?.kivora === current.key) return;
  const key = history.state?.kivora;
  const route = routeOf(location.hash) ?? { page: 'home', args: {} };
  if (guarded(route.page, addressOf(route.page, route.args), 'kept', route.args)) return;
  const scroll = Number.isInteger(key) ? scrollOf.get(key) ?? 0 : 0;
  go(route.page, argsOf(route), { how: 'kept', fromAddress: true, scroll }).catch((failure) => console.error(failure));
}

function openFromSidebar(page) {
  if (SIGNED_IN_PAGES.has(page) && !state.session) {
    open('auth', { retour: addressOf(page).slice(1) });
    return;
  }
  if (page === 'admin' && !state.isAdmin) {
    toast('Accès réservé aux administrateurs.');
    return;
  }
  open(page);
}

// A plain click on a link to one of the page's addresses opens it here; a click with a modifier
// (a new tab, a new window) is left to the browser.
function onLinkClick(event) {
  if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.ctrlKey || event.shiftKey || event.altKey) return;
  const link = event.target.closest?.('a[href^="#/"]');
  if (!link || link.target) return;
  event.preventDefault();
  openAddress(link.getAttribute('href')).catch((failure) => console.error(failure));
}

export function attachNavigation() {
  for (const button of document.querySelectorAll('.side [data-go]')) {
    button.addEventListener('click', () => openFromSidebar(button.dataset.go));
  }
  // Static buttons and links that open a page directly, without the sidebar's guards.
  for (const control of document.querySelectorAll('[data-open-page]')) {
    control.addEventListener('click', (event) => {
      if (event.button !== 0 || event.metaKey || event.ctrlKey || event.shiftKey) return;
      event.preventDefault();
      open(control.dataset.openPage);
    });
  }
  document.addEventListener('click', onLinkClick);
  $('authBtn').addEventListener('click', () => open(state.session ? 'dashboard' : 'auth'));
  // The skip link: to the shown page's title, without touching the address.
  $('skipLink').addEventListener('click', (event) => {
    event.preventDefault();
    const heading = headingOf(document.querySelector('.page.active'));
    heading?.setAttribute('tabindex', '-1');
    heading?.focus();
  });
}

// Follows the window's history from now on, and opens the page of the start address at once
// when it needs no session (its loader included). Answers that route, for `followStart`.
export function startRouting() {
  history.scrollRestoration = 'manual';
  window.addEventListener('popstate', followHistory);
  window.addEventListener('hashchange', followHistory);
  const route = routeOf(location.hash);
  keys += 1;
  if (!route) {
    // No address of the page (none at all, or a sign-in link's answer that the client reads and
    // clears): the home page, and the address left as it is.
    current = { key: keys, page: 'home', address: '#/' };
    history.replaceState({ kivora: keys }, '');
    return { page: 'home', args: {} };
  }
  current = { key: keys, page: route.page, address: location.hash };
  if (!needsSession(route.page, route.args) && route.page !== 'home') {
    go(route.page, argsOf(route), { how: 'kept', fromAddress: true, focus: false }).catch((failure) => console.error(failure));
  } else {
    record(route.page, addressOf(route.page, route.args), 'kept');
  }
  return route;
}

// Opens the page of the start address that needed the session, once it is known.
export async function followStart(route) {
  if (!needsSession(route.page, route.args)) return;
  if (guarded(route.page, addressOf(route.page, route.args), 'kept', route.args)) return;
  await go(route.page, argsOf(route), { how: 'kept', fromAddress: true, focus: false });
}
