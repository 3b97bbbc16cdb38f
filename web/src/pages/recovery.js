// "Mot de passe oublié ?": a code mailed to the account's address, then the code and a new
// password, which sign the account in.
import { db } from '../session/client.js';
import { refresh } from '../session/session.js';
import { $ } from '../shell/dom.js';
import { open } from '../shell/navigation.js';
import { whileSending } from '../shell/sending.js';
import { toast } from '../shell/toast.js';
import { state } from '../state.js';

const CODE_SENT = 'Si un compte Kivora utilise cette adresse, un code vient de lui être envoyé.';
const CODE_REFUSED = 'Code invalide ou expiré : demandez-en un nouveau.';

// The address whose code was spent in this visit: the session it opened changes the password,
// so a change that failed afterwards (a lost connection) is sent again without the code.
let recovered = null;

function sendCode(event) {
  event.preventDefault();
  return whileSending($('recoverSubmit'), async () => {
    const email = $('recoverEmail').value.trim();
    const { error } = await db.auth.resetPasswordForEmail(email);
    if (error) {
      toast(error.message);
      return;
    }
    toast(CODE_SENT);
    $('resetEmail').value = email;
    $('resetCode').focus();
  });
}

function changePassword(event) {
  event.preventDefault();
  return whileSending($('resetSubmit'), async () => {
    const email = $('resetEmail').value.trim().toLowerCase();
    if (recovered !== email || !state.session) {
      const { error } = await db.auth.verifyOtp({ email, token: $('resetCode').value.trim(), type: 'recovery' });
      if (error) {
        toast(error.code === 'otp_expired' ? CODE_REFUSED : error.message);
        return;
      }
      recovered = email;
      await refresh();
    }
    const { error } = await db.auth.updateUser({ password: $('resetPassword').value });
    if (error) {
      toast(error.message);
      return;
    }
    recovered = null;
    for (const id of ['resetCode', 'resetPassword']) $(id).value = '';
    await refresh();
    open('dashboard');
    toast('Mot de passe modifié : vous êtes connecté.');
  });
}

export default {
  page: 'recovery',
  attach() {
    $('recoverForm').addEventListener('submit', sendCode);
    $('resetForm').addEventListener('submit', changePassword);
  },
};
