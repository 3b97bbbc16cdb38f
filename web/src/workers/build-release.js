// Worker: for the build it is sent, answers first { files } (the archive's file paths and sizes,
// read from its central directory), then { sha256, size, manifest, manifestSha256 } once each
// entry and the whole file are hashed, or { error } with the French text of what makes the
// archive unusable. The file is read piece by piece, never held whole.
import { sha256 } from '@noble/hashes/sha2.js';
import { bytesToHex } from '@noble/hashes/utils.js';
import { MANIFEST_LIMIT } from '../lib/releases.js';
import { ArchiveProblem, blobDigest, buildManifest, centralDirectory, fileEntries } from '../lib/zip-manifest.js';

self.addEventListener('message', async ({ data }) => {
  const { file } = data;
  try {
    const entries = fileEntries(await centralDirectory(file));
    self.postMessage({ files: entries.map((entry) => ({ path: entry.name, size: entry.size })) });
    const manifest = await buildManifest(file, entries);
    const text = new TextEncoder().encode(manifest.text);
    if (text.length > MANIFEST_LIMIT) {
      throw new ArchiveProblem('Archive trop détaillée : la liste de ses fichiers dépasse 6 Mo.');
    }
    self.postMessage({
      sha256: await blobDigest(file),
      size: file.size,
      manifest: manifest.text,
      manifestSha256: bytesToHex(sha256(text)),
    });
  } catch (failure) {
    const reason = failure instanceof ArchiveProblem ? failure.message : `Archive ZIP illisible : ${failure?.message ?? failure}`;
    self.postMessage({ error: reason });
  }
});
