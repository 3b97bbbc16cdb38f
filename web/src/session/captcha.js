// The optional captcha of the sign-up form, mounted at most once per page load.
import { TURNSTILE_ORIGIN, TURNSTILE_SITE_KEY } from '../config.js';
import { $ } from '../shell/dom.js';

window.kvTurnstileId = null;
window.kvCaptchaToken = null;

export function initTurnstile() {
  if (!TURNSTILE_SITE_KEY) return;
  const mount = $('turnstileMount');
  if (!mount || mount.dataset.ready) return;
  mount.classList.remove('hidden');
  mount.dataset.ready = '1';
  const script = document.createElement('script');
  script.src = `${TURNSTILE_ORIGIN}/turnstile/v0/api.js?render=explicit`;
  script.async = true;
  script.defer = true;
  script.addEventListener('load', () => {
    if (!window.turnstile) return;
    window.kvTurnstileId = window.turnstile.render(mount, {
      sitekey: TURNSTILE_SITE_KEY,
      callback: (token) => { window.kvCaptchaToken = token; },
      'expired-callback': () => { window.kvCaptchaToken = null; },
      'error-callback': () => { window.kvCaptchaToken = null; },
    });
  });
  document.head.append(script);
}

export function resetCaptcha() {
  if (window.turnstile && window.kvTurnstileId !== null) {
    window.turnstile.reset(window.kvTurnstileId);
    window.kvCaptchaToken = null;
  }
}
