// The side panel follows the active tab's project: with a tab on "alpha", File ▸ Open Folder
// (the menu's "open_folder") opens "beta" in a new tab, and from the moment beta's tab is active
// the panel never shows one of alpha's sessions; it lists beta's, and a click on one resumes it
// in beta's agent. Switching back shows alpha's again.
import assert from 'node:assert/strict';
import { mkdirSync, utimesSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { env, prepareHome, tabs, terminalText } from '../ui_fixture.mjs';

export { env };
const A = '0a0a0a0a-0000-4000-8000-00000000000a';
const sid = (project, i) => `${project === 'alpha' ? 'a1' : 'b2'}5e55${i}0-0000-4000-8000-00000000000${i}`;

function sessionsOf(home, project, n) {
  const proj = join(home, project);
  const dir = join(home, '.claude', 'projects', proj.replace(/[/\\:_.]/g, '-'));
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, 'sessions-index.json'), JSON.stringify({ version: 1, originalPath: proj, entries: [] }));
  const now = Date.now() / 1000;
  for (let i = 0; i < n; i++) {
    const id = sid(project, i);
    const file = join(dir, `${id}.jsonl`);
    writeFileSync(
      file,
      JSON.stringify({ type: 'user', sessionId: id, message: { role: 'user', content: `${project} prompt ${i}` } }) +
        '\n',
    );
    utimesSync(file, now - i * 60, now - i * 60);
  }
}

export const prepare = ({ home }) => {
  prepareHome(home, {
    folders: ['alpha', 'beta'],
    config: (h) => ({ savedTabs: [{ id: A, title: 'alpha', projectPath: join(h, 'alpha') }], activeTabId: A }),
  });
  sessionsOf(home, 'alpha', 3);
  sessionsOf(home, 'beta', 2);
};

const rows = (page) =>
  page.$$eval('[data-section="sessions"] [data-session-id]', (els) =>
    els.map((e) => e.getAttribute('data-session-id')),
  );

export default async function ({ page, url, home, control, until, errors }) {
  await page.setViewportSize({ width: 1200, height: 800 });
  await page.goto(url);
  await until(
    "alpha's sessions",
    async () => (await rows(page)).join() === [0, 1, 2].map((i) => sid('alpha', i)).join(),
  );

  // From here on, any frame in which a tab other than alpha's is active while an alpha session
  // row is in the panel is recorded.
  await page.evaluate((alphaTab) => {
    window.__wrongRows = [];
    const check = () => {
      const active = document.querySelector('[data-tab-id][aria-selected="true"]')?.getAttribute('data-tab-id');
      if (!active || active === alphaTab) return;
      const ids = [...document.querySelectorAll('[data-section="sessions"] [data-session-id]')].map((e) =>
        e.getAttribute('data-session-id'),
      );
      const wrong = ids.filter((i) => i.startsWith('a1'));
      if (wrong.length) window.__wrongRows.push(wrong);
    };
    new MutationObserver(check).observe(document.body, { subtree: true, childList: true, attributes: true });
  }, A);

  await control('script', { service: 'dialog.open', answers: [{ value: join(home, 'beta') }] });
  await control('menu', { id: 'open_folder' });
  const beta = await until("beta's tab", async () => (await tabs(page)).find((t) => t.title === 'beta' && t.active));
  await until("beta's sessions", async () => (await rows(page)).join() === [0, 1].map((i) => sid('beta', i)).join());
  assert.deepEqual(
    await page.evaluate(() => window.__wrongRows),
    [],
    "alpha's sessions showed while beta's tab was active",
  );

  // A click resumes beta's session in beta's agent.
  await until("beta's agent", async () => ((await terminalText(page, beta.id)) ?? '').includes('stand-in'));
  await page.locator(`[data-session-id="${sid('beta', 1)}"]`).click();
  await until('the agent told to resume', async () =>
    ((await terminalText(page, beta.id)) ?? '').includes(`ECHO:/resume ${sid('beta', 1)}`),
  );

  // Back on alpha's tab, alpha's sessions again.
  await page.locator(`[data-tab-id="${A}"]`).click();
  await until(
    "alpha's sessions again",
    async () => (await rows(page)).join() === [0, 1, 2].map((i) => sid('alpha', i)).join(),
  );
  assert.deepEqual(errors, []);
}
