// One suite of page tests in headless Chromium: the stack and a guarded browser (lib/page-stack.mjs)
// started before the suite's tests and stopped after them, every test ending with the browser
// clean; fresh pages, screenshots and the page shown, the same for every suite.
//
//   const suite = pageSuite({ backendPort, ready });
//   const { stack, browser, freshPage } = suite;
//     stack (a PageStack; `backendPort` as PageStack.start takes it) and browser (a GuardedBrowser)
//     are started by the suite's `before`; after each test browser.assertClean() runs.
//     `ready`, run in the page, says when a fresh page is ready (default: the document is loaded).
//   const gate = suite.beside(new BuildGate(stack))
//     a part with start() and stop(), started after the stack and stopped before it
//   await freshPage({ width, height, clock })
//     a new page of the stack's site with nobody signed in and nothing stored (the profile's
//     storage is emptied, then the page loaded again), at 1440 × 900 unless told; `clock`
//     installs Playwright's clock first
//   await openFreshPage(browser, url, { width, height, clock, ready })   the same in any browser
//   await screenshot(page, name, { fullPage })
//     into the artifacts folder, once the fonts are loaded and two frames painted
//   await activePage(page)   the ids of the page sections shown: one when all is well
import { mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { after, afterEach, before } from 'node:test';
import { GuardedBrowser, PageStack, artifacts } from './page-stack.mjs';

const documentLoaded = () => document.readyState === 'complete';

export async function openFreshPage(browser, url, { ready = documentLoaded, clock = false, ...size } = {}) {
  const page = await browser.newPage(url, size);
  await page.evaluate(() => localStorage.clear());
  if (clock) await page.clock.install();
  await page.reload();
  await page.waitForFunction(ready);
  return page;
}

export function pageSuite({ backendPort = null, ready = documentLoaded } = {}) {
  const stack = new PageStack({ backendPort });
  const browser = new GuardedBrowser();
  const parts = [];
  before(async () => {
    await mkdir(artifacts, { recursive: true });
    await stack.start();
    for (const part of parts) await part.start();
    await browser.start();
  });
  after(async () => {
    await browser.stop();
    for (const part of [...parts].reverse()) await part.stop();
    await stack.stop();
  });
  afterEach(() => browser.assertClean());
  return {
    stack,
    browser,
    freshPage: (options = {}) => openFreshPage(browser, stack.webUrl, { ready, ...options }),
    beside(part) {
      parts.push(part);
      return part;
    },
  };
}

export async function screenshot(page, name, { fullPage = false } = {}) {
  await page.evaluate(() => document.fonts.ready);
  await page.evaluate(() => new Promise((resolve) => { requestAnimationFrame(() => requestAnimationFrame(resolve)); }));
  await writeFile(path.join(artifacts, name), await page.screenshot({ fullPage }));
}

export const activePage = (page) => page.evaluate(() => [...document.querySelectorAll('.page.active')].map((section) => section.id));
