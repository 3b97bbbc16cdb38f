// The files of a build's ZIP archive and the release manifest made of them, read from a Blob (the
// file the creator chose) without holding it whole: the central directory from the end of the
// file, then each entry inflated and hashed as it streams. Used by the build worker; free of
// the DOM, so Node runs it too.
//
// The manifest is the JSON text {"files":[{"path","size","sha256"}, …]}: each file entry of the
// central directory in its order, its name exactly as stored there (directory entries, whose
// names end in "/", left out), its size and the SHA-256 of its bytes once unpacked.
import { sha256 } from '@noble/hashes/sha2.js';
import { bytesToHex } from '@noble/hashes/utils.js';

// A build that cannot be a release, with the French text the creator is shown.
export class ArchiveProblem extends Error {}

const END = 0x06054b50;
const ZIP64_LOCATOR = 0x07064b50;
const ZIP64_END = 0x06064b50;
const CENTRAL = 0x02014b50;
const LOCAL = 0x04034b50;
const ZIP64_EXTRA = 0x0001;
const END_SIZE = 22;
const LONGEST_COMMENT = 0xffff;
const STORED = 0;
const DEFLATED = 8;
const ENCRYPTED = 0x1;
const UTF8_NAME = 0x800;

const NOT_A_ZIP = 'Ce fichier n’est pas une archive ZIP lisible.';
const damaged = (what) => new ArchiveProblem(`Archive ZIP endommagée : ${what}.`);

async function bytesAt(blob, start, length) {
  if (start < 0 || length < 0 || start + length > blob.size) throw damaged('elle s’arrête avant la fin de ses données');
  return new Uint8Array(await blob.slice(start, start + length).arrayBuffer());
}

const view = (bytes) => new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
// Offsets and sizes past 2^53 cannot name a byte of any file the page can read.
const u64 = (data, at) => Number(data.getBigUint64(at, true));

// Names without the UTF-8 flag are UTF-8 when they decode as such, else code page 437: the rule
// of the desktop application's ZIP library, so that both read the same path.
const CP437_HIGH =
  'ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00a0';
const utf8 = new TextDecoder('utf-8', { fatal: true });
const lenientUtf8 = new TextDecoder('utf-8');

export function entryName(bytes, flags) {
  if (flags & UTF8_NAME) return lenientUtf8.decode(bytes);
  try {
    return utf8.decode(bytes);
  } catch {
    return Array.from(bytes, (byte) => (byte < 0x80 ? String.fromCharCode(byte) : CP437_HIGH[byte - 0x80])).join('');
  }
}

// The end of central directory record: where the directory is and how many entries it holds.
async function directoryPlace(blob) {
  if (blob.size < END_SIZE) throw new ArchiveProblem(NOT_A_ZIP);
  const tailLength = Math.min(blob.size, END_SIZE + LONGEST_COMMENT);
  const tailStart = blob.size - tailLength;
  const tail = await bytesAt(blob, tailStart, tailLength);
  const data = view(tail);
  let at = -1;
  for (let i = tail.length - END_SIZE; i >= 0; i -= 1) {
    if (data.getUint32(i, true) === END && i + END_SIZE + data.getUint16(i + 20, true) <= tail.length) {
      at = i;
      break;
    }
  }
  if (at < 0) throw new ArchiveProblem(NOT_A_ZIP);
  let count = data.getUint16(at + 10, true);
  let size = data.getUint32(at + 12, true);
  let offset = data.getUint32(at + 16, true);
  const locatorAt = at - 20;
  if (locatorAt >= 0 && data.getUint32(locatorAt, true) === ZIP64_LOCATOR) {
    const recordAt = u64(data, locatorAt + 8);
    const record = view(await bytesAt(blob, recordAt, 56));
    if (record.getUint32(0, true) !== ZIP64_END) throw damaged('son répertoire ZIP64 est introuvable');
    count = u64(record, 32);
    size = u64(record, 40);
    offset = u64(record, 48);
  }
  if (offset + size > blob.size) throw damaged('son répertoire central dépasse la fin du fichier');
  return { count, size, offset };
}

// The entry's 64-bit values from its ZIP64 extra field, for those the record marks as such.
function applyZip64(entry, extra) {
  const data = view(extra);
  for (let at = 0; at + 4 <= extra.length;) {
    const id = data.getUint16(at, true);
    const length = data.getUint16(at + 2, true);
    if (id === ZIP64_EXTRA) {
      let field = at + 4;
      const take = () => {
        if (field + 8 > at + 4 + length) throw damaged(`le champ ZIP64 de « ${entry.name} » est incomplet`);
        const value = u64(data, field);
        field += 8;
        return value;
      };
      if (entry.size === 0xffffffff) entry.size = take();
      if (entry.compressedSize === 0xffffffff) entry.compressedSize = take();
      if (entry.localOffset === 0xffffffff) entry.localOffset = take();
      return;
    }
    at += 4 + length;
  }
}

// Every entry of the central directory, in its order: { name, flags, method, compressedSize,
// size, localOffset }.
export async function centralDirectory(blob) {
  const place = await directoryPlace(blob);
  const directory = await bytesAt(blob, place.offset, place.size);
  const data = view(directory);
  const entries = [];
  let at = 0;
  while (entries.length < place.count) {
    if (at + 46 > directory.length || data.getUint32(at, true) !== CENTRAL) {
      throw damaged('son répertoire central est incomplet');
    }
    const nameLength = data.getUint16(at + 28, true);
    const extraLength = data.getUint16(at + 30, true);
    const commentLength = data.getUint16(at + 32, true);
    const end = at + 46 + nameLength + extraLength + commentLength;
    if (end > directory.length) throw damaged('son répertoire central est incomplet');
    const flags = data.getUint16(at + 8, true);
    const entry = {
      name: entryName(directory.subarray(at + 46, at + 46 + nameLength), flags),
      flags,
      method: data.getUint16(at + 10, true),
      compressedSize: data.getUint32(at + 20, true),
      size: data.getUint32(at + 24, true),
      localOffset: data.getUint32(at + 42, true),
    };
    applyZip64(entry, directory.subarray(at + 46 + nameLength, at + 46 + nameLength + extraLength));
    entries.push(entry);
    at = end;
  }
  return entries;
}

const isDirectory = (entry) => entry.name.endsWith('/');

// The file entries (directory entries left out), each path once.
export function fileEntries(entries) {
  const files = entries.filter((entry) => !isDirectory(entry));
  const seen = new Set();
  for (const file of files) {
    if (seen.has(file.name)) throw damaged(`« ${file.name} » y figure deux fois`);
    seen.add(file.name);
  }
  return files;
}

// The unpacked bytes of `entry`, as a stream.
async function entryStream(blob, entry) {
  if (entry.flags & ENCRYPTED) {
    throw new ArchiveProblem(`Archive ZIP chiffrée : « ${entry.name} » ne peut pas être installé.`);
  }
  if (entry.method !== STORED && entry.method !== DEFLATED) {
    throw new ArchiveProblem(`Archive ZIP non prise en charge : « ${entry.name} » est compressé par une méthode inconnue (${entry.method}).`);
  }
  const local = view(await bytesAt(blob, entry.localOffset, 30));
  if (local.getUint32(0, true) !== LOCAL) throw damaged(`les données de « ${entry.name} » sont introuvables`);
  const start = entry.localOffset + 30 + local.getUint16(26, true) + local.getUint16(28, true);
  if (start + entry.compressedSize > blob.size) throw damaged(`les données de « ${entry.name} » dépassent la fin du fichier`);
  const packed = blob.slice(start, start + entry.compressedSize).stream();
  return entry.method === STORED ? packed : packed.pipeThrough(new DecompressionStream('deflate-raw'));
}

// The SHA-256 (lower-case hex) of the entry's unpacked bytes, which must be as many as the
// directory announces.
export async function entryDigest(blob, entry) {
  const hash = sha256.create();
  let size = 0;
  const reader = (await entryStream(blob, entry)).getReader();
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      hash.update(value);
      size += value.length;
      if (size > entry.size) break;
    }
  } catch (failure) {
    if (failure instanceof ArchiveProblem) throw failure;
    throw damaged(`« ${entry.name} » ne se décompresse pas`);
  } finally {
    reader.cancel().catch(() => {});
  }
  if (size !== entry.size) throw damaged(`« ${entry.name} » ne fait pas la taille annoncée`);
  return bytesToHex(hash.digest());
}

// The manifest of the archive's files: { files, text }, `text` being the JSON the release keeps.
// `onFile(index, count)` is told after each file.
export async function buildManifest(blob, entries, onFile = () => {}) {
  const files = [];
  for (const [index, entry] of entries.entries()) {
    files.push({ path: entry.name, size: entry.size, sha256: await entryDigest(blob, entry) });
    onFile(index + 1, entries.length);
  }
  return { files, text: JSON.stringify({ files }) };
}

// The SHA-256 (lower-case hex) of the whole blob, read as a stream.
export async function blobDigest(blob) {
  const hash = sha256.create();
  const reader = blob.stream().getReader();
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    hash.update(value);
  }
  return bytesToHex(hash.digest());
}
