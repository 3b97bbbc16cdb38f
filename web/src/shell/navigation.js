// Page switching. Each page section is registered once with what it does (`addPage`); the page
// script then shows a page with `open(page)`, opens it on one item with `open(page, args)` (a game,
// a studio, a submission) and runs a page's loader again with `reload(page)`. Pages reach each
// other only through here, so that no page imports another; an address per page, were the page to
// get them, would be written and read here alone. Nothing here changes the address or the history.
import { state } from '../state.js';
import { $ } from './dom.js';
import { toast } from './toast.js';

// Page id → { load, open } as registered.
const pages = new Map();
const SIGNED_IN_PAGES = new Set(['dashboard', 'create', 'account', 'admin', 'library']);

// Registers the page section `page`: `load()` runs on every visit of it; `open(args)` fills it for
// one item, `args` being a plain object of texts and numbers (what an address could carry), and
// answers false when there is nothing to show (it has told the user why).
export function addPage({ page, load, open: openItem }) {
  pages.set(page, { load, open: openItem });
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

function show(page) {
  for (const section of document.querySelectorAll('.page')) section.classList.remove('active');
  const target = $(page);
  if (target?.classList.contains('page')) target.classList.add('active');
  for (const button of document.querySelectorAll('[data-go]')) {
    button.classList.toggle('active', button.dataset.go === page);
  }
  startLoader(page);
  window.scrollTo({ top: 0, behavior: 'smooth' });
}

// Shows `page` and starts its loader; with `args`, the page first fills itself for them and is
// shown unless it answers false. Without `args` the page is shown at once.
export async function open(page, args) {
  if (args !== undefined) {
    const openItem = pages.get(page)?.open;
    if (!openItem) throw new Error(`the page ${page} opens on no item`);
    if ((await openItem(args)) === false) return;
  }
  show(page);
}

// Runs the loader of `page` again, whichever page is shown (its list changed elsewhere); resolves
// when the loader has finished.
export async function reload(page) {
  await pages.get(page)?.load?.();
}

function openFromSidebar(page) {
  if (SIGNED_IN_PAGES.has(page) && !state.session) {
    open('auth');
    return;
  }
  if (page === 'admin' && !state.isAdmin) {
    toast('Accès réservé aux administrateurs.');
    return;
  }
  open(page);
}

export function attachNavigation() {
  for (const button of document.querySelectorAll('.side [data-go]')) {
    button.addEventListener('click', () => openFromSidebar(button.dataset.go));
  }
  // Static buttons and links that open a page directly, without the sidebar's guards.
  for (const control of document.querySelectorAll('[data-open-page]')) {
    control.addEventListener('click', (event) => {
      event.preventDefault();
      open(control.dataset.openPage);
    });
  }
  $('authBtn').addEventListener('click', () => open(state.session ? 'dashboard' : 'auth'));
}
