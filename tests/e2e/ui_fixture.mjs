// Shared pieces of the interface flows: a HOME whose login shell finds the stand-in agent, the
// settings file the page reads, and readers of what the page shows.
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { homedir } from 'node:os';
import { join, resolve } from 'node:path';
import { execFileSync, spawn } from 'node:child_process';
import { createInterface } from 'node:readline';

const src = resolve(process.env.MARNEL_SRC ?? join(import.meta.dirname, '../..'));
export const STANDINS = join(src, 'tests/standins/ui');

// Variables for the host: the terminals' login shell is bash, and the stand-in comes first.
export const env = { SHELL: '/bin/bash', PATH: `${STANDINS}:${process.env.PATH}` };

// The session search leaves out projects under temporary folders ("-tmp-" in their folder names),
// so a flow that searches keeps its HOMEs in the build folder, or where that is itself below a
// temporary folder (a clone in /tmp), in shared memory or the user's cache folder. Call it before
// the first HOME is made.
export function homesOutsideTmp() {
  const underTmp = (d) =>
    resolve(d)
      .replace(/[/\\:_.]/g, '-')
      .includes('-tmp-');
  const homesBase = [process.env.MARNEL_BIN ?? '.', '/dev/shm', join(homedir(), '.cache')].find(
    (d) => existsSync(d) && !underTmp(d),
  );
  process.env.TMPDIR = join(homesBase ?? process.env.MARNEL_BIN ?? '.', 'marnel-e2e-homes');
  mkdirSync(process.env.TMPDIR, { recursive: true });
}

export function prepareHome(home, { folders = [], config } = {}) {
  // A login shell resets PATH from the profile; put the stand-in first there too.
  writeFileSync(join(home, '.bash_profile'), `export PATH="${STANDINS}:$PATH"\nPS1='$ '\n`);
  for (const f of folders) mkdirSync(join(home, f), { recursive: true });
  if (config) {
    mkdirSync(join(home, '.marnel'), { recursive: true });
    const defaults = JSON.parse(
      execFileSync(join(process.env.MARNEL_BIN, 'marnel-invoke'), ['get_config', '{}'], {
        env: { ...process.env, HOME: join(home, '..', 'defaults') },
      }),
    );
    writeFileSync(
      join(home, '.marnel', 'config.powershell.json'),
      JSON.stringify({ ...defaults, ...config(home) }, null, 2),
    );
  }
}

export function savedConfig(home) {
  try {
    return JSON.parse(readFileSync(join(home, '.marnel', 'config.powershell.json'), 'utf8'));
  } catch {
    return null;
  }
}

export const terminalText = (page, id) => page.evaluate((i) => window.__marnelTest?.terminalText(i) ?? null, id);
// Waits until the page has handled every event the host sent it before this call (menu items,
// drops): the host's events reach the page on their own road, apart from Playwright's keys, and
// one by one in the order sent, so once a mark sent after them is heard, they were handled.
export async function eventsHandled(page, control, until) {
  const before = await page.evaluate(() => {
    if (window.__flowMarks === undefined) {
      window.__flowMarks = 0;
      window.__marnelBridge.listen('flow-mark', () => (window.__flowMarks += 1));
    }
    return window.__flowMarks;
  });
  await control('emit', { event: 'flow-mark', payload: null });
  await until(
    'the page to handle the events sent before',
    async () => (await page.evaluate(() => window.__flowMarks)) > before,
  );
}
export const terminalIds = (page) => page.evaluate(() => window.__marnelTest?.terminalIds() ?? []);

// The tab bar as [{ id, title, status, active }].
export const tabs = (page) =>
  page.$$eval('[data-tab-id]', (els) =>
    els.map((e) => ({
      id: e.getAttribute('data-tab-id'),
      title: e.querySelector('span.truncate, input')?.textContent ?? '',
      status: e.getAttribute('data-status'),
      active: e.getAttribute('aria-selected') === 'true',
    })),
  );

export const invokes = async (control, name) =>
  (await control('log')).filter((e) => e.kind === 'invoke' && e.name === name);

// Appends hook events to the session-event file the way the installed hook does.
export function hookEvents(home, events) {
  const file = join(home, '.marnel', 'session-event.json');
  let text = '';
  try {
    text = readFileSync(file, 'utf8');
  } catch {
    // No events yet: these start the file.
  }
  writeFileSync(file, text + events.map((e) => JSON.stringify(e) + '\n').join(''));
}

// The contrast ratio of an element's text against its own background, from the computed
// styles, in the dark and the light theme: { dark, light }.
export async function contrastInThemes(locator) {
  return locator.evaluate((el) => {
    const rgb = (text) =>
      text
        .match(/[\d.]+/g)
        .slice(0, 3)
        .map(Number);
    const lum = ([r, g, b]) => {
      const f = (c) => ((c /= 255) <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
      return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
    };
    const root = document.documentElement;
    const before = root.dataset.theme;
    const out = {};
    for (const theme of ['dark', 'light']) {
      root.dataset.theme = theme;
      const s = getComputedStyle(el);
      const [a, b] = [lum(rgb(s.color)), lum(rgb(s.backgroundColor))].sort((x, y) => y - x);
      out[theme] = Math.round(((a + 0.05) / (b + 0.05)) * 100) / 100;
    }
    if (before === undefined) delete root.dataset.theme;
    else root.dataset.theme = before;
    return out;
  });
}

// Asserts a button reads at 4.5:1 or more in both themes.
export async function assertReadable(assert, locator, what) {
  const c = await contrastInThemes(locator);
  assert.ok(
    c.dark >= 4.5 && c.light >= 4.5,
    `${what}: contrast ${JSON.stringify(c)} (want 4.5 or more in both themes)`,
  );
}

// A stand-in (a Python program) printing its address first; ends when its standard input closes.
export async function standIn(args) {
  const child = spawn('/usr/bin/python3', args, { stdio: ['pipe', 'pipe', 'inherit'] });
  const base = await new Promise((ok, fail) => {
    createInterface({ input: child.stdout }).once('line', ok);
    child.once('exit', (code) => fail(new Error(`${args[0]} ended (${code})`)));
  });
  const stop = () =>
    new Promise((done) => {
      if (child.exitCode !== null) return done();
      child.once('exit', done);
      child.stdin.end();
    });
  return { base, stop };
}

const REGISTRY = join(src, 'tests/standins/mcp_registry');

// The MCP registry stand-in, logging its requests to `log`.
export const startRegistry = (log) =>
  standIn([join(REGISTRY, 'registry.py'), '--servers', join(REGISTRY, 'servers.json'), '--log', log, '--watch-stdin']);
