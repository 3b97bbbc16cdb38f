// The resumable-upload client (tus-js-client) is needed only where creators send files: it is not
// part of the page's first load but one script element added on demand, with the file's integrity,
// from the page's own origin (which the content policy admits).
import { UPLOAD_LIBRARY } from '../config.js';

export const UPLOAD_LIBRARY_MISSING = 'le module d’envoi des fichiers n’a pas pu être chargé ; vérifiez votre connexion puis réessayez';

let loading = null;

// The client (`window.tus`), loaded once; a failed load is tried again on the next call.
export function loadUploadLibrary() {
  if (window.tus?.Upload) return Promise.resolve(window.tus);
  if (!loading) {
    loading = new Promise((resolve, reject) => {
      const script = document.createElement('script');
      script.src = UPLOAD_LIBRARY?.src ?? '';
      script.integrity = UPLOAD_LIBRARY?.integrity ?? '';
      script.addEventListener('load', () => (window.tus?.Upload ? resolve(window.tus) : reject(new Error(UPLOAD_LIBRARY_MISSING))));
      script.addEventListener('error', () => {
        script.remove();
        reject(new Error(UPLOAD_LIBRARY_MISSING));
      });
      document.head.append(script);
    }).catch((failure) => {
      loading = null;
      throw failure;
    });
  }
  return loading;
}
