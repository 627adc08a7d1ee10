// Shared pieces of the interface flows: a HOME whose login shell finds the stand-in agent, the
// settings file the page reads, and readers of what the page shows.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { execFileSync } from 'node:child_process';

const src = resolve(process.env.MARNEL_SRC ?? join(import.meta.dirname, '../..'));
export const STANDINS = join(src, 'tests/standins/ui');

// Variables for the host: the terminals' login shell is bash, and the stand-in comes first.
export const env = { SHELL: '/bin/bash', PATH: `${STANDINS}:${process.env.PATH}` };

export function prepareHome(home, { folders = [], config } = {}) {
  // A login shell resets PATH from the profile; put the stand-in first there too.
  writeFileSync(join(home, '.bash_profile'), `export PATH="${STANDINS}:$PATH"\nPS1='$ '\n`);
  for (const f of folders) mkdirSync(join(home, f), { recursive: true });
  if (config) {
    mkdirSync(join(home, '.marnel'), { recursive: true });
    const defaults = JSON.parse(
      execFileSync(join(process.env.MARNEL_BIN, 'marnel-invoke'), ['get_config', '{}'], { env: { ...process.env, HOME: join(home, '..', 'defaults') } }),
    );
    writeFileSync(join(home, '.marnel', 'config.powershell.json'), JSON.stringify({ ...defaults, ...config(home) }, null, 2));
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

export const invokes = async (control, name) => (await control('log')).filter((e) => e.kind === 'invoke' && e.name === name);

// Appends hook events to the session-event file the way the installed hook does.
export function hookEvents(home, events) {
  const file = join(home, '.marnel', 'session-event.json');
  let text = '';
  try {
    text = readFileSync(file, 'utf8');
  } catch {}
  writeFileSync(file, text + events.map((e) => JSON.stringify(e) + '\n').join(''));
}
