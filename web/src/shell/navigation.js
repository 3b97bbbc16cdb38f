// Page switching: `go`, the page loaders, the sidebar's sign-in guards and the static links.
import { state } from '../state.js';
import { $ } from './dom.js';
import { toast } from './toast.js';

const loaders = new Map();
const SIGNED_IN_PAGES = new Set(['dashboard', 'create', 'account', 'admin', 'library']);

// Makes `go(page)` start `loader` on every visit of that page.
export function setLoader(page, loader) {
  loaders.set(page, loader);
}

function startLoader(page) {
  const loader = loaders.get(page);
  if (!loader) return;
  try {
    Promise.resolve(loader()).catch((failure) => console.error(failure));
  } catch (failure) {
    console.error(failure);
  }
}

// Shows one page section; never changes the address or the history.
export function go(page) {
  for (const section of document.querySelectorAll('.page')) section.classList.remove('active');
  const target = $(page);
  if (target?.classList.contains('page')) target.classList.add('active');
  for (const button of document.querySelectorAll('[data-go]')) {
    button.classList.toggle('active', button.dataset.go === page);
  }
  startLoader(page);
  window.scrollTo({ top: 0, behavior: 'smooth' });
}

function openFromSidebar(page) {
  if (SIGNED_IN_PAGES.has(page) && !state.session) {
    go('auth');
    return;
  }
  if (page === 'admin' && !state.isAdmin) {
    toast('Accès réservé aux administrateurs.');
    return;
  }
  go(page);
}

export function attachNavigation() {
  for (const button of document.querySelectorAll('.side [data-go]')) {
    button.addEventListener('click', () => openFromSidebar(button.dataset.go));
  }
  // Static buttons and links that open a page directly, without the sidebar's guards.
  for (const control of document.querySelectorAll('[data-open-page]')) {
    control.addEventListener('click', (event) => {
      event.preventDefault();
      go(control.dataset.openPage);
    });
  }
  $('authBtn').addEventListener('click', () => go(state.session ? 'dashboard' : 'auth'));
}
