// Releases without the DOM: the manifest of a build read from its ZIP archive (central directory,
// each entry unpacked and hashed), the program the desktop would start, the version rules, and the
// lines the pages show.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { deflateRawSync } from 'node:zlib';
import { describe, it } from 'node:test';
import {
  blobDigest, buildManifest, centralDirectory, fileEntries,
} from '../../../web/src/lib/zip-manifest.js';
import {
  changesText, dashboardReleaseLine, earlierVersionLine, filesText, longDate, manifestChanges, manifestFiles, programs,
  releaseAction, releaseLine, sizeText, versionProblem,
} from '../../../web/src/lib/releases.js';

process.env.TZ = 'Europe/Paris';

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

// A ZIP archive of `entries` ({ name: text or bytes, data, method 0 or 8, utf8, descriptor,
// declaredSize, flags }), its central directory in `order` (entry indexes), with ZIP64 records
// and extra fields when asked, and an archive comment.
function zip(entries, { order = entries.map((_, i) => i), zip64 = false, comment = '' } = {}) {
  const parts = [];
  const centrals = [];
  let offset = 0;
  const push = (buffer) => {
    parts.push(buffer);
    offset += buffer.length;
  };
  const records = entries.map((entry) => {
    const name = typeof entry.name === 'string' ? Buffer.from(entry.name, 'utf8') : Buffer.from(entry.name);
    const data = Buffer.from(entry.data ?? '');
    const method = entry.method ?? 8;
    const packed = method === 8 ? deflateRawSync(data) : data;
    const flags = (entry.flags ?? 0) | (entry.utf8 ? 0x800 : 0) | (entry.descriptor ? 0x8 : 0);
    const size = entry.declaredSize ?? data.length;
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    local.writeUInt16LE(zip64 ? 45 : 20, 4);
    local.writeUInt16LE(flags, 6);
    local.writeUInt16LE(method, 8);
    local.writeUInt32LE(entry.descriptor ? 0 : packed.length, 18);
    local.writeUInt32LE(entry.descriptor ? 0 : size, 22);
    local.writeUInt16LE(name.length, 26);
    const at = offset;
    push(Buffer.concat([local, name, packed]));
    if (entry.descriptor) {
      const descriptor = Buffer.alloc(16);
      descriptor.writeUInt32LE(0x08074b50, 0);
      descriptor.writeUInt32LE(packed.length, 8);
      descriptor.writeUInt32LE(size, 12);
      push(descriptor);
    }
    return { name, flags, method, packed: packed.length, size, at };
  });
  const directoryStart = offset;
  for (const index of order) {
    const record = records[index];
    const extra = zip64 ? Buffer.alloc(28) : Buffer.alloc(0);
    if (zip64) {
      extra.writeUInt16LE(1, 0);
      extra.writeUInt16LE(24, 2);
      extra.writeBigUInt64LE(BigInt(record.size), 4);
      extra.writeBigUInt64LE(BigInt(record.packed), 12);
      extra.writeBigUInt64LE(BigInt(record.at), 20);
    }
    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0);
    central.writeUInt16LE(zip64 ? 45 : 20, 4);
    central.writeUInt16LE(zip64 ? 45 : 20, 6);
    central.writeUInt16LE(record.flags, 8);
    central.writeUInt16LE(record.method, 10);
    central.writeUInt32LE(zip64 ? 0xffffffff : record.packed, 20);
    central.writeUInt32LE(zip64 ? 0xffffffff : record.size, 24);
    central.writeUInt16LE(record.name.length, 28);
    central.writeUInt16LE(extra.length, 30);
    central.writeUInt32LE(zip64 ? 0xffffffff : record.at, 42);
    centrals.push(Buffer.concat([central, record.name, extra]));
  }
  const directory = Buffer.concat(centrals);
  push(directory);
  if (zip64) {
    const record = Buffer.alloc(56);
    record.writeUInt32LE(0x06064b50, 0);
    record.writeBigUInt64LE(44n, 4);
    record.writeBigUInt64LE(BigInt(order.length), 24);
    record.writeBigUInt64LE(BigInt(order.length), 32);
    record.writeBigUInt64LE(BigInt(directory.length), 40);
    record.writeBigUInt64LE(BigInt(directoryStart), 48);
    const recordAt = offset;
    push(record);
    const locator = Buffer.alloc(20);
    locator.writeUInt32LE(0x07064b50, 0);
    locator.writeBigUInt64LE(BigInt(recordAt), 8);
    locator.writeUInt32LE(1, 16);
    push(locator);
  }
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(zip64 ? 0xffff : order.length, 8);
  end.writeUInt16LE(zip64 ? 0xffff : order.length, 10);
  end.writeUInt32LE(zip64 ? 0xffffffff : directory.length, 12);
  end.writeUInt32LE(zip64 ? 0xffffffff : directoryStart, 16);
  end.writeUInt16LE(Buffer.byteLength(comment), 20);
  push(Buffer.concat([end, Buffer.from(comment)]));
  return Buffer.concat(parts);
}

async function manifestOf(bytes) {
  const blob = new Blob([bytes]);
  return (await buildManifest(blob, fileEntries(await centralDirectory(blob)))).text;
}

const expected = (files) => JSON.stringify({ files: files.map(([path, data]) => ({ path, size: Buffer.byteLength(data), sha256: sha256(data) })) });

describe('the manifest of a build', () => {
  const program = 'MZ'.padEnd(5000, 'programme ');
  const readme = 'Lisez-moi\n';
  // [what the archive is, the archive, the files of its manifest in order]
  const cases = [
    ['deflated and stored files, a folder left out',
      zip([{ name: 'Jeu/', data: '', method: 0 }, { name: 'Jeu/Jeu.exe', data: program }, { name: 'Jeu/LISEZMOI.txt', data: readme, method: 0 }]),
      [['Jeu/Jeu.exe', program], ['Jeu/LISEZMOI.txt', readme]]],
    ['the central directory in another order than the data',
      zip([{ name: 'a.txt', data: 'a' }, { name: 'b.exe', data: program }], { order: [1, 0] }),
      [['b.exe', program], ['a.txt', 'a']]],
    ['an empty file',
      zip([{ name: 'vide.dat', data: '' }]),
      [['vide.dat', '']]],
    ['a name marked UTF-8',
      zip([{ name: 'Données/élan.exe', data: program, utf8: true }]),
      [['Données/élan.exe', program]]],
    ['a UTF-8 name without the mark',
      zip([{ name: 'Données/niveau-1.map', data: 'carte' }]),
      [['Données/niveau-1.map', 'carte']]],
    ['a code page 437 name',
      zip([{ name: Uint8Array.from([0x82, 0x6c, 0x61, 0x6e, 0x2e, 0x65, 0x78, 0x65]), data: program }]),
      [['élan.exe', program]]],
    ['sizes written after the data',
      zip([{ name: 'bin/Jeu.exe', data: program, descriptor: true }]),
      [['bin/Jeu.exe', program]]],
    ['ZIP64 records and extra fields',
      zip([{ name: 'bin/Jeu.exe', data: program }, { name: 'sons/', data: '', method: 0 }, { name: 'sons/a.ogg', data: 'ogg', method: 0 }], { zip64: true }),
      [['bin/Jeu.exe', program], ['sons/a.ogg', 'ogg']]],
    ['an archive comment after the directory',
      zip([{ name: 'Jeu.exe', data: program }], { comment: 'Construit le 12/12/2026 PK\u0005\u0006' }),
      [['Jeu.exe', program]]],
  ];
  for (const [what, archive, files] of cases) {
    it(what, async () => {
      assert.equal(await manifestOf(archive), expected(files));
    });
  }

  it('comes with the whole archive’s digest', async () => {
    const archive = zip([{ name: 'Jeu.exe', data: program }]);
    assert.equal(await blobDigest(new Blob([archive])), sha256(archive));
  });

  const valid = zip([{ name: 'a.exe', data: program }]);
  // [what is wrong, the archive, the message]
  const refusals = [
    ['no archive at all', Buffer.from('MZ pas une archive'.repeat(10)), 'Ce fichier n’est pas une archive ZIP lisible.'],
    ['an empty file', Buffer.alloc(0), 'Ce fichier n’est pas une archive ZIP lisible.'],
    ['an archive cut before its end', valid.subarray(0, valid.length - 30), 'Ce fichier n’est pas une archive ZIP lisible.'],
    ['a directory beyond the end of the file', (() => {
      const copy = Buffer.from(valid);
      copy.writeUInt32LE(valid.length, valid.length - 6);
      return copy;
    })(), 'Archive ZIP endommagée : son répertoire central dépasse la fin du fichier.'],
    ['a directory announcing more entries than it holds', (() => {
      const copy = Buffer.from(valid);
      copy.writeUInt16LE(2, valid.length - 12);
      return copy;
    })(), 'Archive ZIP endommagée : son répertoire central est incomplet.'],
    ['an encrypted entry', zip([{ name: 'a.exe', data: program, flags: 0x1 }]), 'Archive ZIP chiffrée : « a.exe » ne peut pas être installé.'],
    ['an unknown compression', zip([{ name: 'a.exe', data: program, method: 12 }]),
      'Archive ZIP non prise en charge : « a.exe » est compressé par une méthode inconnue (12).'],
    ['an entry larger than announced', zip([{ name: 'a.exe', data: program, declaredSize: 10 }]), 'Archive ZIP endommagée : « a.exe » ne fait pas la taille annoncée.'],
    ['an entry smaller than announced', zip([{ name: 'a.exe', data: program, declaredSize: 6000 }]), 'Archive ZIP endommagée : « a.exe » ne fait pas la taille annoncée.'],
    ['deflated data that is not', (() => {
      const broken = zip([{ name: 'a.exe', data: program }]);
      broken.fill(0xff, 35, 60);
      return broken;
    })(), 'Archive ZIP endommagée : « a.exe » ne se décompresse pas.'],
    ['a path twice', zip([{ name: 'a.exe', data: 'un' }, { name: 'a.exe', data: 'deux' }]), 'Archive ZIP endommagée : « a.exe » y figure deux fois.'],
  ];
  for (const [what, archive, message] of refusals) {
    it(`refuses ${what}`, async () => {
      await assert.rejects(manifestOf(archive), (failure) => {
        assert.equal(failure.message, message);
        return true;
      });
    });
  }
});

describe('the program the desktop starts', () => {
  // [the archive's file paths, the programs in the desktop's order]
  const cases = [
    [['Jeu/Jeu.exe', 'Jeu/LISEZMOI.txt'], ['Jeu/Jeu.exe']],
    [['a/b/Outil.exe', 'Jeu.exe', 'z/Lanceur.EXE'], ['Jeu.exe', 'z/Lanceur.EXE', 'a/b/Outil.exe']],
    [['b/Jeu.exe', 'a/Jeu.exe', 'A/Jeu.exe'], ['A/Jeu.exe', 'a/Jeu.exe', 'b/Jeu.exe']],
    // Folder by folder, as the desktop walks them: "a" before "a b", whatever follows.
    [['a b/x.exe', 'a/x.exe'], ['a/x.exe', 'a b/x.exe']],
    [['é/x.exe', 'z/x.exe'], ['z/x.exe', 'é/x.exe']],
    [['Jeu\\bin\\Jeu.exe', 'Setup.exe'], ['Setup.exe', 'Jeu\\bin\\Jeu.exe']],
    [['./x/../Jeu.exe', 'a/Jeu.exe'], ['./x/../Jeu.exe', 'a/Jeu.exe']],
    [['../Jeu.exe', '/Jeu.exe', 'C:/Jeu.exe', 'a/../../Jeu.exe', '.exe', 'Jeu.exe.txt', 'Jeu.ex'], []],
    [['1/2/3/4/5/6/7/8/Jeu.exe', '1/2/3/4/5/6/7/8/9/Loin.exe'], ['1/2/3/4/5/6/7/8/Jeu.exe']],
    [[], []],
  ];
  for (const [paths, expectedPrograms] of cases) {
    it(`${JSON.stringify(paths)} → ${JSON.stringify(expectedPrograms)}`, () => {
      assert.deepEqual(programs(paths), expectedPrograms);
    });
  }
});

describe('versionProblem', () => {
  const earlier = ['1.0', '1.1-bêta'];
  // [typed version, the message, or null]
  const cases = [
    ['1.2', null],
    ['  1.2  ', null],
    ['1.0.0', null],
    ['v1.0', null],
    ['', 'Indiquez le numéro de version.'],
    ['   ', 'Indiquez le numéro de version.'],
    ['1.0', 'La version 1.0 existe déjà pour ce jeu : choisissez un autre numéro.'],
    [' 1.1-bêta ', 'La version 1.1-bêta existe déjà pour ce jeu : choisissez un autre numéro.'],
    ['é'.repeat(32), null],
    ['1'.repeat(33), 'Le numéro de version tient en 32 caractères au plus.'],
    ['1.2\t3', 'Le numéro de version ne peut pas contenir de caractère de contrôle.'],
  ];
  for (const [version, message] of cases) {
    it(JSON.stringify(version), () => assert.equal(versionProblem(version, earlier), message));
  }
});

describe('sizes, dates and the release line', () => {
  const sizes = [
    [0, '1 Ko'], [1, '1 Ko'], [850_000, '850 Ko'], [999_999, '1000 Ko'], [1_000_000, '1 Mo'], [4_240_000, '4,2 Mo'],
    [9_960_000, '10 Mo'], [412_345_678, '412 Mo'], [999_400_000, '999 Mo'], [1_300_000_000, '1,3 Go'], [2_147_483_648, '2,1 Go'],
    [-1, ''], ['x', ''],
  ];
  for (const [bytes, text] of sizes) it(`${bytes} bytes → ${text}`, () => assert.equal(sizeText(bytes), text));

  const dates = [
    ['2026-12-12T10:00:00Z', '12 décembre 2026'],
    ['2026-12-01T10:00:00Z', '1er décembre 2026'],
    ['2026-11-30T23:30:00Z', '1er décembre 2026'], // Paris is an hour ahead
    [null, ''], ['pas une date', ''],
  ];
  for (const [value, text] of dates) it(`${value} → ${text}`, () => assert.equal(longDate(value), text));

  const lines = [
    [{ version: '1.3', released_at: '2026-12-12T10:00:00Z', build_size: 412_000_000 }, 'Version 1.3 · mise à jour le 12 décembre 2026 · 412 Mo'],
    [{ version: '1.3', released_at: null, build_size: null }, 'Version 1.3'],
    [{ version: '', released_at: '2026-12-12T10:00:00Z' }, 'Version — · mise à jour le 12 décembre 2026'],
    [{ version: '2.0', build_size: 0 }, 'Version 2.0 · 1 Ko'],
  ];
  for (const [game, text] of lines) it(text, () => assert.equal(releaseLine(game), text));

  it('names an earlier version with the day it was approved', () => {
    assert.equal(earlierVersionLine({ version: '1.0', reviewed_at: '2026-11-12T09:00:00Z' }), '1.0 · 12 novembre 2026');
    assert.equal(earlierVersionLine({ version: '0.9', reviewed_at: null }), '0.9');
  });
});

describe('a game’s releases on the dashboard', () => {
  const release = (id, version, status, rejection_reason = null) => ({ id, version, status, rejection_reason });
  // [game status, releases newest first, the line, the action offered]
  const cases = [
    ['pending', [], '', null],
    ['pending', [release(1, '1.0', 'pending')], 'Version 1.0 en attente de validation', null],
    ['rejected', [release(1, '1.0', 'rejected', 'Plante')], 'Version 1.0 refusée : Plante', null],
    ['approved', [release(1, '1.0', 'approved')], 'Version en ligne : 1.0', 'publish'],
    ['approved', [release(2, '1.1', 'pending'), release(1, '1.0', 'approved')], 'Version en ligne : 1.0 · Version 1.1 en attente de validation', 'withdraw'],
    ['approved', [release(2, '1.1', 'rejected', 'Build vide'), release(1, '1.0', 'approved')], 'Version en ligne : 1.0 · Version 1.1 refusée : Build vide', 'publish'],
    ['approved', [release(2, '1.1', 'rejected'), release(1, '1.0', 'approved')], 'Version en ligne : 1.0 · Version 1.1 refusée', 'publish'],
    ['approved', [], '', 'publish'],
  ];
  for (const [status, releases, line, action] of cases) {
    it(`${status} game, ${releases.map((r) => `${r.version} ${r.status}`).join(', ') || 'no release'}`, () => {
      assert.equal(dashboardReleaseLine({ status }, releases), line);
      assert.equal(releaseAction({ status }, releases), action);
    });
  }
});

describe('what a release changes', () => {
  const file = (path, digest) => ({ path, size: 1, sha256: digest.repeat(64) });
  const before = [file('Jeu.exe', 'a'), file('niveaux/1.map', 'b'), file('LISEZMOI.txt', 'c')];
  // [files of the new release, the changes, their text]
  const cases = [
    [before, { added: 0, changed: 0, removed: 0 }, '0 fichier modifié, 0 ajouté, 0 retiré'],
    [[file('Jeu.exe', 'd'), file('niveaux/1.map', 'b'), file('niveaux/2.map', 'e')], { added: 1, changed: 1, removed: 1 },
      '1 fichier modifié, 1 ajouté, 1 retiré'],
    [[file('jeu.exe', 'a'), file('Niveaux/1.map', 'f')], { added: 2, changed: 0, removed: 3 }, '0 fichier modifié, 2 ajoutés, 3 retirés'],
    [[file('Jeu.exe', 'x'), file('niveaux/1.map', 'y'), file('LISEZMOI.txt', 'z')], { added: 0, changed: 3, removed: 0 },
      '3 fichiers modifiés, 0 ajouté, 0 retiré'],
  ];
  for (const [after, changes, text] of cases) {
    it(text, () => {
      assert.deepEqual(manifestChanges(before, after), changes);
      assert.equal(changesText(changes), text);
    });
  }

  it('reads the files of a stored manifest, and none of a broken one', () => {
    assert.deepEqual(manifestFiles(JSON.stringify({ files: before })), before);
    for (const text of [null, '', '{', '{"files":3}', '[]']) assert.deepEqual(manifestFiles(text), [], String(text));
    assert.deepEqual([filesText(0), filesText(1), filesText(2)], ['0 fichier', '1 fichier', '2 fichiers']);
  });
});
