// The desktop application under a private X display and WebKitWebDriver, with a throw-away home.
import { access, constants, mkdir, mkdtemp, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { Driver } from './webdriver.mjs';
import { startXvfb } from './processes.mjs';

export const artifacts = process.env.KIVORA_ARTIFACTS ?? path.join(os.tmpdir(), 'kivora-test-artifacts');

export class Desktop {
  // `args` come before --automation on the command line; `env` adds to the program's environment.
  static async start(binary, { args = [], env: extra = {} } = {}) {
    await access(binary, constants.X_OK); // the driver would wait for a missing binary forever
    await mkdir(artifacts, { recursive: true });
    const home = await mkdtemp(path.join(os.tmpdir(), 'kivora-desktop-'));
    const xvfb = await startXvfb();
    const env = {
      PATH: process.env.PATH,
      HOME: home,
      XDG_DATA_HOME: path.join(home, 'data'),
      XDG_CACHE_HOME: path.join(home, 'cache'),
      XDG_CONFIG_HOME: path.join(home, 'config'),
      XDG_RUNTIME_DIR: home,
      DISPLAY: xvfb.display,
      GDK_BACKEND: 'x11',
      NO_AT_BRIDGE: '1',
      LANG: 'C.UTF-8',
      ...extra,
    };
    const driver = await Driver.start({ env, logFile: path.join(artifacts, `${path.basename(binary)}.log`) });
    return new Desktop(binary, args, home, xvfb, driver, env);
  }

  constructor(binary, args, home, xvfb, driver, env) {
    Object.assign(this, { binary, args, home, xvfb, driver, env });
    this.sessions = 0;
  }

  // The per-user data folder of the application, where its registry and web profile live.
  get dataFolder() {
    return path.join(this.env.XDG_DATA_HOME, 'fr.tessaly.kivora');
  }

  open() {
    this.sessions += 1;
    return this.driver.open(this.binary, [...this.args, '--automation'],
      path.join(this.home, `exit-${this.sessions}`));
  }

  async stop() {
    await this.driver.stop();
    await this.xvfb.stop();
    // The web view's helper processes may still be writing their caches as they end.
    await rm(this.home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  }
}
