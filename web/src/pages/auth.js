// The sign-in page (one form, two tabs) and sign-out.
import { errorText } from '../lib/text.js';
import { initTurnstile, resetCaptcha } from '../session/captcha.js';
import { db } from '../session/client.js';
import { PRIVACY_POLICY_VERSION, recordPrivacyConsent, refresh } from '../session/session.js';
import { $ } from '../shell/dom.js';
import { open } from '../shell/navigation.js';
import { toast } from '../shell/toast.js';
import { state } from '../state.js';

function mode(next) {
  state.authMode = next;
  const signup = next === 'signup';
  $('loginTab').classList.toggle('active', !signup);
  $('signupTab').classList.toggle('active', signup);
  $('signupFields').classList.toggle('hidden', !signup);
  $('forgotPassword').classList.toggle('hidden', signup);
  $('authSubmit').textContent = signup ? 'Créer mon compte →' : 'Se connecter →';
  $('authHint').textContent = signup
    ? 'Votre compte Kivora sera conservé sur cet appareil après connexion.'
    : 'Connexion sécurisée via Supabase Auth.';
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

async function submit(event) {
  event.preventDefault();
  const submitButton = $('authSubmit');
  if (submitButton.disabled) return;
  const signup = state.authMode === 'signup';
  const email = $('email').value.trim();
  const password = $('password').value;
  if (signup && !$('privacyAccept').checked) {
    toast('Veuillez accepter la politique de confidentialité pour créer un compte.');
    return;
  }
  // One request at a time: a second click while it runs would create or sign in twice.
  submitButton.disabled = true;
  try {
    const { data, error } = signup ? await signUp(email, password) : await db.auth.signInWithPassword({ email, password });
    if (error) {
      toast(error.message);
      resetCaptcha();
      return;
    }
    if (signup && !data?.session) {
      toast('Compte créé, mais Supabase exige encore une confirmation e-mail. Désactivez Auth > Providers > Email > Confirm email pour autoriser la connexion immédiate.');
      return;
    }
    await refresh();
    // Signed out again meanwhile (from another tab or the sign-out button): nothing to announce.
    if (!state.session) return;
    await recordPrivacyConsent();
    open('dashboard');
    toast(signup ? 'Compte créé !' : 'Connexion réussie.');
  } catch (failure) {
    toast(errorText(failure));
  } finally {
    submitButton.disabled = false;
  }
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
