// No control covers terminal cells: with the agent alone, then beside a shell pane in either
// layout (the pointer over the shell pane, so its close button shows), every button of the split
// view lies outside every terminal's screen, and the last cell of each screen shows the terminal
// itself.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { env, prepareHome, terminalIds, terminalText } from '../ui_fixture.mjs';

export { env };
const TAB = '0a0a0a0a-0000-4000-8000-0000000000d1';
export const prepare = ({ home }) =>
  prepareHome(home, {
    folders: ['proj'],
    config: (h) => ({ savedTabs: [{ id: TAB, title: 'proj', projectPath: join(h, 'proj') }], activeTabId: TAB }),
  });

// For each terminal: its screen's rectangle, what the page shows at the middle of its last cell,
// and the split view's buttons that overlap the screen.
const covered = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll('[data-terminal-id]')]
      .filter((el) => el.offsetParent !== null)
      .map((el) => {
        // The cells on view: the emulator's screen within its pane (a screen not yet refitted
        // to a narrower pane runs on under its neighbour, hidden).
        const s = el.querySelector('.xterm-screen').getBoundingClientRect();
        const p = el.getBoundingClientRect();
        const screen = {
          left: s.left,
          top: s.top,
          right: Math.min(s.right, p.right),
          bottom: Math.min(s.bottom, p.bottom),
        };
        // A point inside the last cell, whatever the renderer (a cell is several pixels wide).
        const x = screen.right - 3;
        const y = screen.bottom - 3;
        const hit = document.elementFromPoint(x, y);
        const over = [...document.querySelectorAll('button')]
          .filter((b) => {
            const r = b.getBoundingClientRect();
            if (r.width === 0 || r.height === 0 || getComputedStyle(b).visibility === 'hidden') return false;
            return r.left < screen.right && r.right > screen.left && r.top < screen.bottom && r.bottom > screen.top;
          })
          .map((b) => b.title || b.textContent);
        return { id: el.getAttribute('data-terminal-id'), lastCellIsTerminal: el.contains(hit), over };
      }),
  );

export default async function ({ page, url, until, errors }) {
  await page.setViewportSize({ width: 1200, height: 800 });
  await page.goto(url);
  await until('the agent', async () => ((await terminalText(page, TAB)) ?? '').includes('stand-in'));
  await page.getByTestId('terminal-loading').waitFor({ state: 'detached' });
  const check = async (what) => {
    const got = await covered(page);
    assert.ok(got.length > 0, `${what}: no terminal on screen`);
    for (const t of got) {
      assert.deepEqual(t.over, [], `${what}: buttons over terminal ${t.id}`);
      assert.ok(t.lastCellIsTerminal, `${what}: the last cell of terminal ${t.id} is covered`);
    }
  };
  await check('the agent alone');

  await page.getByTitle('Add terminal').click();
  const split = await until('the shell pane', async () =>
    (await terminalIds(page)).find((i) => i.startsWith(`${TAB}-`)),
  );
  await until('the shell prompt', async () => /\$ ?$/m.test((await terminalText(page, split)) ?? ''));
  await page.locator(`[data-terminal-id="${split}"]`).hover();
  await page.getByTitle('Close terminal').waitFor({ state: 'visible' });
  await check('stacked panes');

  await page.getByTitle('Switch to horizontal layout').click();
  await page.getByTitle('Switch to vertical layout').waitFor();
  await page.locator(`[data-terminal-id="${split}"]`).hover();
  await check('panes side by side');
  assert.deepEqual(errors, []);
}
