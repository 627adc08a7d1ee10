// The agent's hook events and status line drive the tabs: a background tab goes working,
// finishing, idle with a notification and a badge; the status record shows its context use and
// cost in the header of the tab it belongs to.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { env, hookEvents, prepareHome, tabs } from '../ui_fixture.mjs';

export { env };
const A = '0a0a0a0a-0000-4000-8000-00000000000a';
const B = '0b0b0b0b-0000-4000-8000-00000000000b';
export const prepare = ({ home }) =>
  prepareHome(home, {
    folders: ['one', 'two'],
    config: (h) => ({
      savedTabs: [
        { id: A, title: 'one', projectPath: join(h, 'one') },
        { id: B, title: 'two', projectPath: join(h, 'two') },
      ],
      activeTabId: A,
      notifyOnComplete: true,
      headerDisplayItems: ['context', 'cost'],
    }),
  });

export default async function ({ page, url, home, control, until, errors }) {
  await page.goto(url);
  await until('the tabs', async () => (await tabs(page)).length === 2);
  const status = async (id) => (await tabs(page)).find((t) => t.id === id)?.status;
  const two = join(home, 'two');

  hookEvents(home, [{ hook_event_name: 'SessionStart', session_id: 'sess-two', cwd: two, source: 'startup' }]);
  hookEvents(home, [{ hook_event_name: 'UserPromptSubmit', session_id: 'sess-two', cwd: two }]);
  await until('working', async () => (await status(B)) === 'working');
  assert.equal(await page.locator(`[data-tab-id="${B}"] [data-dot="green"]`).count(), 1);

  hookEvents(home, [{ hook_event_name: 'Stop', session_id: 'sess-two', cwd: two }]);
  await until('finishing', async () => (await status(B)) === 'finishing');
  assert.equal(await page.locator(`[data-tab-id="${B}"] [data-dot="purple"]`).count(), 1);
  await until('idle', async () => (await status(B)) === 'idle');
  assert.equal(await page.locator(`[data-tab-id="${B}"] [data-dot]`).count(), 0);
  assert.match(await page.locator(`[data-tab-id="${B}"]`).getAttribute('class'), /ring-green/);
  const shown = (await control('log')).filter((e) => e.name === 'notification.notify');
  assert.deepEqual(
    shown.map((e) => e.detail),
    [{ title: 'two', body: 'Task completed' }],
  );
  assert.equal(await status(A), 'idle', 'the other tab is untouched');

  // The status line of the active tab's session.
  writeFileSync(
    join(home, '.marnel', 'status-data.json'),
    JSON.stringify({
      session_id: 'sess-one',
      workspace: { project_dir: join(home, 'one'), current_dir: join(home, 'one') },
      model: { id: 'claude-sonnet-4-5-20250929', display_name: 'Sonnet 4.5' },
      context_window: { context_window_size: 200000, used_percentage: 42 },
      cost: { total_cost_usd: 1.5 },
    }),
  );
  const header = page.getByTestId('header-status');
  await until('the context use', async () =>
    (await header.locator('[data-item="context"]').innerText()).includes('42%'),
  );
  assert.match(await header.locator('[data-item="cost"]').innerText(), /^Cost\s*\$1\.50$/);
  assert.deepEqual(errors, []);
}
