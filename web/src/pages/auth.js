// The sign-in page (one form, two tabs) and sign-out. A sign-in asked for
// by something else (an installation, the library, the creator's pages) returns to it after; the
// page speaks to players when a player's action asked for it.
import { routeOf } from '../lib/routes.js';
import { errorText } from '../lib/text.js';
import { initTurnstile, resetCaptcha } from '../session/captcha.js';
import { db } from '../session/client.js';
import { PRIVACY_POLICY_VERSION, recordPrivacyConsent, refresh } from '../session/session.js';
import { $ } from '../shell/dom.js';
import { open, openAddress } from '../shell/navigation.js';
import { whileSending } from '../shell/sending.js';
import { toast } from '../shell/toast.js';
import { state } from '../state.js';

const CREATOR_LEAD = 'Créez votre compte développeur ou connectez-vous pour gérer vos jeux et vos publications.';
const PLAYER_LEAD = 'Connectez-vous pour installer vos jeux et les retrouver dans votre bibliothèque. Pas encore de compte ? Il se crée en un instant.';

// Where to go once signed in: the address (without "#") that asked for the sign-in, if any.
let returnTo = '';

function mode(next) {
  state.authMode = next;
  const signup = next === 'signup';
  $('loginTab').classList.toggle('active', !signup);
  $('signupTab').classList.toggle('active', signup);
  $('loginTab').setAttribute('aria-pressed', String(!signup));
  $('signupTab').setAttribute('aria-pressed', String(signup));
  $('signupFields').classList.toggle('hidden', !signup);
  $('forgotPassword').classList.toggle('hidden', signup);
  $('authSubmit').textContent = signup ? 'Créer mon compte →' : 'Se connecter →';
  $('authHint').textContent = signup
    ? 'Votre compte Kivora sera conservé sur cet appareil après connexion.'
    : 'Connexion sécurisée via Supabase Auth.';
}

// A player's action (an installation, the library) asked for the sign-in.
const forPlayer = (address) => ['game', 'library'].includes(routeOf(`#${address}`)?.page);

// The page opened from its address: where a sign-in returns to, and to whom it speaks.
function openAuth({ retour = '' } = {}) {
  returnTo = routeOf(`#${retour}`) ? retour : '';
  const player = forPlayer(returnTo);
  $('authLead').textContent = player ? PLAYER_LEAD : CREATOR_LEAD;
  $('playerPanel').classList.toggle('hidden', !player);
  $('creatorPanel').classList.toggle('hidden', player);
  return true;
}

// After a sign-in: back to what asked for it, else the administration for an administrator and
// the creator's space for everybody else.
function leave() {
  if (returnTo) return openAddress(`#${returnTo}`, { replace: true });
  return open(state.isAdmin ? 'admin' : 'dashboard');
}

function signUp(email, password) {
  const options = {
    data: {
      display_name: $('displayName').value.trim(),
      studio_name: $('studioName').value.trim(),
      privacy_policy_version: PRIVACY_POLICY_VERSION,
      privacy_accepted_at: new Date().toISOString(),
    },
  };
  if (window.kvCaptchaToken) options.captchaToken = window.kvCaptchaToken;
  return db.auth.signUp({ email, password, options });
}

function submit(event) {
  event.preventDefault();
  const signup = state.authMode === 'signup';
  const email = $('email').value.trim();
  const password = $('password').value;
  if (signup && !$('privacyAccept').checked) {
    toast('Veuillez accepter la politique de confidentialité pour créer un compte.');
    return;
  }
  whileSending($('authSubmit'), async () => {
    const { data, error } = signup ? await signUp(email, password) : await db.auth.signInWithPassword({ email, password });
    if (error) {
      toast(error.message);
      resetCaptcha();
      return;
    }
    if (signup && !data?.session) {
      // What the service's operator could change stays in the console; people get what to do.
      console.info('Le service exige une confirmation e-mail avant la connexion (Auth > Providers > Email > Confirm email).');
      toast('Compte créé ! Confirmez votre adresse e-mail avec le lien reçu, puis connectez-vous.');
      return;
    }
    await refresh();
    // Signed out again meanwhile (from another tab or the sign-out button): nothing to announce.
    if (!state.session) return;
    await recordPrivacyConsent();
    await leave();
    toast(signup ? 'Compte créé !' : 'Connexion réussie.');
  });
}

async function signOut() {
  try {
    await db.auth.signOut();
  } catch (failure) {
    console.warn(errorText(failure));
  }
  await refresh();
  open('home');
  toast('Déconnexion effectuée.');
}

export default {
  page: 'auth',
  open: openAuth,
  attach() {
    $('loginTab').addEventListener('click', () => mode('login'));
    $('signupTab').addEventListener('click', () => {
      mode('signup');
      initTurnstile();
    });
    $('authForm').addEventListener('submit', submit);
    $('logoutBtn').addEventListener('click', signOut);
  },
};
