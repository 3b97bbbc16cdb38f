// The header's display of who is signed in, and of a service that cannot be reached.
import { initial } from '../lib/text.js';
import { $ } from './dom.js';

let shownReading = { session: null, profile: null, isAdmin: false };
let offline = false;

function paintState() {
  const { session, isAdmin } = shownReading;
  const label = $('state');
  label.textContent = offline ? '● Hors ligne' : !session ? '● Catalogue public' : isAdmin ? '● Administrateur' : '● Connecté';
  label.classList.toggle('offline', offline);
}

export function showSignedInState(reading) {
  shownReading = reading;
  const { session, profile, isAdmin } = reading;
  const signedIn = Boolean(session);
  $('authBtn').textContent = signedIn ? 'Mon espace' : 'Connexion';
  $('avatar').textContent = signedIn ? initial(profile?.display_name) || initial(session.user?.email) || 'K' : 'K';
  $('adminNav').classList.toggle('hidden', !(signedIn && isAdmin));
  paintState();
}

// The service could not be reached (true), or answered again (false).
export function showOffline(unreachable) {
  if (offline === unreachable) return;
  offline = unreachable;
  paintState();
}

// The header blurs what scrolls under it; at the top of the page nothing does.
export function attachHeaderShade() {
  const header = document.querySelector('.top');
  let shaded = false;
  const update = () => {
    const now = window.scrollY > 0;
    if (now === shaded) return;
    shaded = now;
    header.classList.toggle('scrolled', now);
  };
  window.addEventListener('scroll', update, { passive: true });
  update();
}
