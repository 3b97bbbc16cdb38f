// The header's display of who is signed in.
import { initial } from '../lib/text.js';
import { $ } from './dom.js';

export function showSignedInState({ session, profile, isAdmin }) {
  const signedIn = Boolean(session);
  $('authBtn').textContent = signedIn ? 'Mon espace' : 'Connexion';
  $('avatar').textContent = signedIn ? initial(profile?.display_name) || initial(session.user?.email) || 'K' : 'K';
  $('state').textContent = !signedIn ? '● Catalogue public' : isAdmin ? '● Administrateur' : '● Connecté';
  $('adminNav').classList.toggle('hidden', !(signedIn && isAdmin));
}
