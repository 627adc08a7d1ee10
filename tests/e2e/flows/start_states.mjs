// Saved tabs come back at start: one on a folder that exists (active, since the saved active
// tab is gone), one on a folder that vanished ("Folder not found"); Ctrl+Alt+Left wraps from the
// first tab to the last and Ctrl+Alt+Right back.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { env, prepareHome, tabs } from '../ui_fixture.mjs';

export { env };
const A = '0a0a0a0a-0000-4000-8000-00000000000a';
const B = '0b0b0b0b-0000-4000-8000-00000000000b';
export const prepare = ({ home }) =>
  prepareHome(home, {
    folders: ['alpha'],
    config: (h) => ({
      savedTabs: [
        { id: A, title: 'alpha', projectPath: join(h, 'alpha') },
        { id: B, title: 'beta', projectPath: join(h, 'beta') },
      ],
      activeTabId: 'no-such-tab',
    }),
  });

export default async function ({ page, url, home, until, errors }) {
  await page.goto(url);
  await until('the saved tabs', async () => (await tabs(page)).length === 2);
  assert.deepEqual(
    (await tabs(page)).map((t) => [t.id, t.title, t.active]),
    [
      [A, 'alpha', true],
      [B, 'beta', false],
    ],
  );

  await page.keyboard.press('Control+Alt+ArrowLeft');
  await until('the last tab', async () => (await tabs(page)).find((t) => t.id === B)?.active);
  const missing = page.locator(`[data-tab-layer="${B}"]`);
  await missing.getByText('Folder not found').waitFor();
  await missing.getByText(join(home, 'beta'), { exact: true }).waitFor();
  // A tab whose folder is missing has no side panel at all.
  assert.equal((await page.getByTestId('side-panel').count()) + (await page.getByTestId('panel-strip').count()), 0);

  await page.keyboard.press('Control+Alt+ArrowRight');
  await until('the first tab again', async () => (await tabs(page)).find((t) => t.id === A)?.active);
  assert.deepEqual(errors, []);
}
