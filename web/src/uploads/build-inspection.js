// What a release says of its build, computed by a worker from the file the creator chose: the
// archive's files as soon as its central directory is read (to choose the program to start), then
// its SHA-256, size and manifest. The worker is a packed file of the page's own origin: the content
// policy admits no worker from a blob: or data: address.
const WORKER_ADDRESS = './assets/build-release.js';

// Starts reading `file`. Answers { files, facts, stop }: `files` resolves to the archive's files
// ([{ path, size }]), `facts` to { sha256, size, manifest, manifestSha256 }; both reject with the
// French reason when the archive cannot be a release. `stop()` ends the work (another file was
// chosen); both promises then reject.
export function inspectBuild(file) {
  let settleFiles;
  let settleFacts;
  const files = new Promise((resolve, reject) => { settleFiles = { resolve, reject }; });
  const facts = new Promise((resolve, reject) => { settleFacts = { resolve, reject }; });
  // A promise nobody waits for yet must not report an unhandled rejection.
  files.catch(() => {});
  facts.catch(() => {});
  let worker = null;
  const fail = (reason) => {
    worker?.terminate();
    const failure = new Error(reason);
    settleFiles.reject(failure);
    settleFacts.reject(failure);
  };
  try {
    worker = new Worker(WORKER_ADDRESS);
  } catch (failure) {
    fail(`Archive ZIP illisible : ${failure?.message ?? failure}`);
    return { files, facts, stop() {} };
  }
  worker.addEventListener('message', ({ data }) => {
    if (data?.error) fail(data.error);
    else if (data?.files) settleFiles.resolve(data.files);
    else if (data?.sha256) {
      worker.terminate();
      settleFacts.resolve({ sha256: data.sha256, size: data.size, manifest: data.manifest, manifestSha256: data.manifestSha256 });
    }
  });
  worker.addEventListener('error', (event) => fail(`Archive ZIP illisible : ${event.message || 'lecture impossible'}`));
  worker.postMessage({ file });
  return { files, facts, stop: () => fail('Lecture de l’archive interrompue.') };
}
