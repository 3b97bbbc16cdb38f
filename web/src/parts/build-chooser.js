// A build's file chooser with what a release says of the build: once a ZIP is chosen, a worker
// reads it; a line under the chooser tells its files, size and digest as they come, and the
// program list offers the archive's programs, the one the desktop application would start by
// itself first and chosen. The submission and the update form both use it.
import { filesText, programs, sizeText } from '../lib/releases.js';
import { $, el } from '../shell/dom.js';
import { inspectBuild } from '../uploads/build-inspection.js';

export const NO_PROGRAM = 'L’archive ne contient aucun programme .exe : Kivora ne pourrait pas lancer le jeu.';
const CHOOSE_FIRST = 'Choisissez d’abord le build';

function showFacts(line, text, failed = false) {
  line.textContent = text;
  line.classList.toggle('hidden', !text);
  line.classList.toggle('build-problem', failed);
}

function showPrograms(select, paths) {
  const options = paths.length
    ? paths.map((path, index) => el('option', { text: index === 0 ? `${path} (choix de Kivora)` : path, attributes: { value: path } }))
    : [el('option', { text: 'Aucun programme .exe dans l’archive', attributes: { value: '' } })];
  select.replaceChildren(...options);
  select.disabled = !paths.length;
  select.value = paths[0] ?? '';
}

// Binds the chooser `inputId` to its facts line and program list. Answers { build(), reset() }:
// `build()` is null without a chosen file, else { file, files, facts, launchPath() }, the
// promises of the inspection (see uploads/build-inspection.js) and the chosen program.
export function attachBuildChooser({ inputId, factsId, launchId }) {
  const input = $(inputId);
  const line = $(factsId);
  const select = $(launchId);
  let current = null;

  const reset = () => {
    current?.stop();
    current = null;
    showFacts(line, '');
    select.replaceChildren(el('option', { text: CHOOSE_FIRST, attributes: { value: '' } }));
    select.disabled = true;
  };

  input.addEventListener('change', () => {
    reset();
    const file = input.files[0];
    if (!file) return;
    const inspection = inspectBuild(file);
    current = { file, ...inspection };
    showFacts(line, 'Lecture de l’archive…');
    const mine = current;
    let summary = '';
    inspection.files.then((files) => {
      if (current !== mine) return;
      const found = programs(files.map((entry) => entry.path));
      showPrograms(select, found);
      summary = `${filesText(files.length)} · ${sizeText(file.size)}`;
      showFacts(line, found.length ? `${summary} · calcul de l’empreinte…` : `${summary} · ${NO_PROGRAM}`, !found.length);
    }, () => {});
    inspection.facts.then((facts) => {
      if (current === mine && !select.disabled) showFacts(line, `${summary} · SHA-256 ${facts.sha256}`);
    }, (failure) => {
      if (current === mine) showFacts(line, failure.message, true);
    });
  });
  reset();

  return {
    build: () => current && { ...current, launchPath: () => select.value || null },
    reset,
  };
}
