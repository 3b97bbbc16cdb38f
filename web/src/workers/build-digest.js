// Worker: answers { digest } (lower-case hexadecimal SHA-256) for the file it is sent, read as a
// stream, or { error }.
import { sha256 } from '@noble/hashes/sha2.js';
import { bytesToHex } from '@noble/hashes/utils.js';

self.addEventListener('message', async ({ data }) => {
  try {
    const hash = sha256.create();
    const reader = data.file.stream().getReader();
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      hash.update(value);
    }
    self.postMessage({ digest: bytesToHex(hash.digest()) });
  } catch (failure) {
    self.postMessage({ error: String(failure?.message ?? failure) });
  }
});
