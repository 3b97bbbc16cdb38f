// The SHA-256 of a file, computed by a worker that reads it piece by piece, so that a 2 GB build
// is never held whole in memory and the page stays responsive. The worker is a packed file of the
// page's own origin: the content policy admits no worker from a blob: or data: address.
const WORKER_ADDRESS = './assets/build-digest.js';

// Resolves to the lower-case hexadecimal digest of `file`.
export function fileDigest(file) {
  return new Promise((resolve, reject) => {
    let worker;
    try {
      worker = new Worker(WORKER_ADDRESS);
    } catch (failure) {
      reject(failure);
      return;
    }
    const finish = (settle, value) => {
      worker.terminate();
      settle(value);
    };
    worker.addEventListener('message', ({ data }) => {
      if (data?.digest) finish(resolve, data.digest);
      else finish(reject, new Error(data?.error || 'empreinte impossible'));
    });
    worker.addEventListener('error', (event) => finish(reject, new Error(event.message || 'empreinte impossible')));
    worker.postMessage({ file });
  });
}
