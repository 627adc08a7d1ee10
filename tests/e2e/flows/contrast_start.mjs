// Every control and text of the screens a tab shows before a project is open reads at 4.5:1 or
// more in both themes: the start screen with its recent projects and the warning that Claude Code
// is not installed, the "Folder not found" screen, and the start-up warning above them, with the
// header, the tab bar and the footer around them.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { contrastAudit, inBothThemes } from '../contrast.mjs';
import { prepareHome } from '../ui_fixture.mjs';

// No agent on PATH: the start screen says it is not installed.
export const env = { SHELL: '/bin/bash', PATH: '/usr/bin:/bin' };
const START = '0a0a0a0a-0000-4000-8000-0000000c0001';
const GONE = '0a0a0a0a-0000-4000-8000-0000000c0002';

export const prepare = ({ home }) => {
  prepareHome(home, {
    folders: ['alpha'],
    config: (h) => ({
      savedTabs: [
        { id: START, title: 'New', projectPath: '' },
        { id: GONE, title: 'gone', projectPath: join(h, 'gone') },
      ],
      activeTabId: START,
      recentProjects: [{ path: join(h, 'alpha'), name: 'alpha', lastOpened: '2026-01-01T00:00:00.000Z' }],
    }),
  });
  // Settings the hook registration cannot read: the start-up warning shows.
  mkdirSync(join(home, '.claude'), { recursive: true });
  writeFileSync(join(home, '.claude', 'settings.json'), '{ not json');
};

export default async function (h) {
  const { page, errors } = h;
  const audit = contrastAudit(page);
  await inBothThemes(h, async () => {
    await page.getByTestId('startup-warning').waitFor();
    await page.locator(`[data-tab-id="${START}"]`).click();
    const start = page.locator(`[data-tab-layer="${START}"]`);
    await start.getByTestId('claude-missing').waitFor();
    await start.getByText('alpha', { exact: true }).waitFor();
    await audit.check('start screen');
    await audit.focusRings('start screen');

    await page.locator(`[data-tab-id="${GONE}"]`).click();
    const gone = page.locator(`[data-tab-layer="${GONE}"]`);
    await gone.getByText('Folder not found').waitFor();
    await audit.check('folder not found');
    await audit.focusRings('folder not found');
  });
  audit.assertNone(assert);
  assert.deepEqual(errors, []);
}
