// The page's build-time configuration, written in by the build from the CMake settings.
/* global __KIVORA_CONFIG__ */
const config = __KIVORA_CONFIG__;

// The backend project's address, without a trailing "/".
export const SUPABASE_URL = config.backendOrigin.replace(/\/+$/, '');
// The backend project's publishable (public) client key.
export const SUPABASE_KEY = config.publishableKey;
// The captcha site key of the sign-up form; empty leaves the captcha off.
export const TURNSTILE_SITE_KEY = config.captchaSiteKey;
// Where the captcha widget's script comes from.
export const TURNSTILE_ORIGIN = config.captchaOrigin.replace(/\/+$/, '');
// The resumable-upload client's file and integrity ({ src, integrity }), loaded by uploads/library.js.
export const UPLOAD_LIBRARY = config.uploadLibrary;
