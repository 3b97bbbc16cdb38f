// The page's keyboard shortcuts: "/" goes to the search field, Escape leaves it.
import { $ } from './dom.js';

// Whether the key goes to something the user types in.
function typing(target) {
  return target instanceof HTMLElement && (target.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(target.tagName));
}

export function attachKeys() {
  const search = $('search');
  document.addEventListener('keydown', (event) => {
    if (event.key !== '/' || event.ctrlKey || event.metaKey || event.altKey || typing(event.target)) return;
    if (document.querySelector('dialog[open]')) return;
    event.preventDefault();
    search.focus();
    search.select();
  });
  search.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape') return;
    // Escape leaves the field as it is (a search field would empty itself): the keyboard goes on
    // from the shown page's title.
    event.preventDefault();
    const heading = document.querySelector('.page.active h1');
    if (heading) {
      heading.setAttribute('tabindex', '-1');
      heading.focus();
    } else {
      search.blur();
    }
  });
}
