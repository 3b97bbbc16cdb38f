// The page's modules depend downwards only: no import circle anywhere in web/src, no page importing
// another page (a page opens another through the shell's navigation), and nothing but the entry
// point and the page list importing a page. Imports are read by esbuild, as the build reads them.
import assert from 'node:assert/strict';
import { readdir } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, it } from 'node:test';
import * as esbuild from 'esbuild';

const here = path.dirname(fileURLToPath(import.meta.url));
const source = path.resolve(here, '../../web/src');

async function scripts(folder) {
  const found = [];
  for (const entry of await readdir(folder, { withFileTypes: true })) {
    const file = path.join(folder, entry.name);
    if (entry.isDirectory()) found.push(...await scripts(file));
    else if (entry.name.endsWith('.js')) found.push(file);
  }
  return found;
}

// Module → the modules it imports, named relative to `folder`; every script of the folder is an
// entry, so that a module no other imports is read too. Packages are left out.
async function importGraph(folder) {
  const { metafile } = await esbuild.build({
    entryPoints: await scripts(folder),
    absWorkingDir: folder,
    bundle: true,
    packages: 'external',
    write: false,
    outdir: 'unused',
    metafile: true,
    logLevel: 'silent',
    define: { __KIVORA_CONFIG__: '{}' },
  });
  const graph = new Map();
  for (const [name, input] of Object.entries(metafile.inputs)) {
    graph.set(name, input.imports.filter((entry) => !entry.external).map((entry) => entry.path));
  }
  return graph;
}

// The import circles that a depth-first walk meets (at least one wherever there is any), each as
// its modules from the first one back to it.
function circles(graph) {
  const found = [];
  const done = new Set();
  const path = [];
  const onPath = new Set();
  const visit = (module) => {
    path.push(module);
    onPath.add(module);
    for (const next of graph.get(module) ?? []) {
      if (onPath.has(next)) found.push([...path.slice(path.indexOf(next)), next]);
      else if (!done.has(next)) visit(next);
    }
    path.pop();
    onPath.delete(module);
    done.add(module);
  };
  for (const module of [...graph.keys()].sort()) {
    if (!done.has(module)) visit(module);
  }
  return found.map((circle) => circle.join(' → '));
}

const isPage = (module) => module.startsWith('pages/') && module !== 'pages/index.js';

describe('the page modules', () => {
  it('finds a circle where there is one: the fixture of three modules importing in a ring', async () => {
    const graph = await importGraph(path.join(here, 'fixtures/import-circle'));
    assert.deepEqual(circles(graph), ['a.js → b.js → c.js → a.js']);
  });

  it('hold no import circle', async () => {
    const graph = await importGraph(source);
    assert.ok(graph.has('main.js') && graph.has('shell/navigation.js'), [...graph.keys()].join());
    assert.deepEqual(circles(graph), []);
  });

  it('reach a page only from the entry point and the page list, never from another page or a part', async () => {
    const graph = await importGraph(source);
    const wrong = [...graph].flatMap(([module, imported]) => imported.filter(isPage)
      .filter(() => module !== 'main.js' && module !== 'pages/index.js')
      .map((page) => `${module} → ${page}`));
    assert.deepEqual(wrong, []);
  });
});
