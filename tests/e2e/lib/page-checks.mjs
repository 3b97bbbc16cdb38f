// Checks of what a page shows, for people who read it with a screen reader, the keyboard or poor
// eyesight: accessible names and contrast (axe-core's rules), no text under 12 px, and field
// placeholders at 4.5:1 on their fields, all computed from the page's styles as shown.
//
//   const problems = await accessibilityProblems(page);   [] when all is well, else one text each
//   await tabTo(page, describe, { wanted, limit })         Tab until the focused element's
//     description (describe(), run in the page) equals `wanted`; answers how many presses it took
import { readFile } from 'node:fs/promises';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const axeSource = await readFile(require.resolve('axe-core/axe.min.js'), 'utf8');

// axe-core's rules of names, roles and contrast.
const RULES = [
  'button-name', 'link-name', 'image-alt', 'input-button-name', 'input-image-alt', 'label', 'select-name',
  'aria-command-name', 'aria-input-field-name', 'aria-toggle-field-name', 'aria-dialog-name', 'aria-valid-attr',
  'aria-valid-attr-value', 'aria-allowed-attr', 'aria-hidden-focus', 'nested-interactive', 'color-contrast',
  'document-title', 'html-has-lang', 'duplicate-id-aria',
];

export async function accessibilityProblems(page) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.evaluate(axeSource);
  const found = await page.evaluate(async (rules) => {
    const problems = [];
    const result = await window.axe.run(document, { runOnly: { type: 'rule', values: rules }, resultTypes: ['violations'] });
    for (const violation of result.violations) {
      for (const node of violation.nodes) problems.push(`${violation.id} ${node.target.join(' ')}: ${node.failureSummary.replace(/\s+/g, ' ')}`);
    }

    const shown = (element) => element.checkVisibility({ checkOpacity: true, checkVisibilityCSS: true }) &&
      element.getClientRects().length > 0;
    const name = (element) => `${element.tagName.toLowerCase()}${element.id ? `#${element.id}` : ''}${element.className && typeof element.className === 'string' ? `.${element.className.trim().split(/\s+/).join('.')}` : ''}`;

    // Text and generated content under 12 px.
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    const small = new Set();
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const element = node.parentElement;
      if (!node.textContent.trim() || !element || element.closest('svg, script, style') || !shown(element)) continue;
      const size = parseFloat(getComputedStyle(element).fontSize);
      if (size < 12) small.add(`${name(element)} "${node.textContent.trim().slice(0, 40)}" ${size}px`);
    }
    for (const element of document.body.querySelectorAll('*')) {
      if (!shown(element)) continue;
      for (const pseudo of ['::before', '::after']) {
        const style = getComputedStyle(element, pseudo);
        const content = style.content;
        if (!content || content === 'none' || content === 'normal' || content === '""' || style.display === 'none') continue;
        if (parseFloat(style.opacity) === 0) continue;
        if (parseFloat(style.fontSize) < 12) small.add(`${name(element)}${pseudo} ${content} ${style.fontSize}`);
      }
    }
    for (const text of small) problems.push(`text under 12 px: ${text}`);

    // Placeholders against the colour behind their field.
    const channels = (colour) => (colour.match(/[\d.]+/g) ?? []).map(Number);
    const over = (top, bottom) => {
      const [r, g, b, a = 1] = channels(top);
      const [R, G, B] = bottom;
      return [r * a + R * (1 - a), g * a + G * (1 - a), b * a + B * (1 - a)];
    };
    const background = (element) => {
      const layers = [];
      for (let e = element; e; e = e.parentElement) layers.push(getComputedStyle(e).backgroundColor);
      return layers.reverse().reduce((under, layer) => over(layer, under), [9, 10, 18]);
    };
    const luminance = (rgb) => {
      const [r, g, b] = rgb.map((v) => { const c = v / 255; return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4; });
      return 0.2126 * r + 0.7152 * g + 0.0722 * b;
    };
    for (const field of document.querySelectorAll('input[placeholder], textarea[placeholder]')) {
      if (!shown(field) || !field.placeholder) continue;
      const behind = background(field);
      const text = over(getComputedStyle(field, '::placeholder').color, behind);
      const [light, dark] = [luminance(text), luminance(behind)].sort((x, y) => y - x);
      const ratio = (light + 0.05) / (dark + 0.05);
      if (ratio < 4.5) problems.push(`placeholder of ${name(field)} at ${ratio.toFixed(2)}:1`);
    }
    return problems;
  }, RULES);
  return found;
}

export async function tabTo(page, describe, { wanted, limit = 80, key = 'Tab' }) {
  for (let presses = 1; presses <= limit; presses += 1) {
    await page.keyboard.press(key);
    if ((await page.evaluate(describe)) === wanted) return presses;
  }
  throw new Error(`${JSON.stringify(wanted)} not reached in ${limit} presses of ${key}; last: ${await page.evaluate(describe)}`);
}

// What has the keyboard focus: its tag, its accessible text, and the page section it is in.
export const focused = () => {
  const element = document.activeElement;
  if (!element || element === document.body) return 'body';
  const label = element.getAttribute('aria-label') || element.textContent.trim().replace(/\s+/g, ' ');
  return `${element.closest('.page')?.id ?? element.closest('aside, header')?.localName ?? ''} ${element.tagName.toLowerCase()} ${label}`;
};
