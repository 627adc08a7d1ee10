// The Git tab at the panel's default 280 px on a merge carrying long reference names: every
// commit row keeps its subject (more than a letter of it) and its age inside the panel. The
// commit dialog's Commit reads at 4.5:1 or more in both themes; Escape with the focus in its
// message closes it, and Escape closes the diff viewer, each leaving the panel as it was.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { mergeHistory, openGitTab, projectRepo } from '../git_fixture.mjs';
import { assertReadable, env } from '../ui_fixture.mjs';

export { env };

const LONG_BRANCH = 'feature/a-very-long-branch-name-for-the-release-candidate';
const LONG_TAG = 'v2026.01.01-release-candidate-with-a-long-name';

export const prepare = ({ home }) => {
  const { proj, git } = projectRepo(home);
  const file = (name, text) => writeFileSync(join(proj, name), text);
  file('a.txt', 'a\n');
  mergeHistory(git, file, 'Merge branch side into main');
  git('branch', LONG_BRANCH);
  git('tag', LONG_TAG);
  file('a.txt', 'changed\n');
};

// Each commit row: its subject's width on screen, and whether the row and its age stay inside
// the panel.
const rowsFit = (page) =>
  page.evaluate(() => {
    const panel = document.querySelector('[data-testid="side-panel"]').getBoundingClientRect();
    return [...document.querySelectorAll('[data-commit]')].map((row) => {
      const subject = row.querySelector('span[title]:not([data-ref])');
      const age = row.lastElementChild;
      const s = subject.getBoundingClientRect();
      const a = age.getBoundingClientRect();
      return {
        subject: subject.getAttribute('title'),
        subjectPx: Math.round(Math.min(s.right, panel.right) - s.left),
        ageInside: a.width > 0 && a.right <= panel.right + 0.5 && age.scrollWidth <= age.clientWidth,
        rowInside: row.getBoundingClientRect().right <= panel.right + 0.5,
      };
    });
  });

export default async function ({ page, url, until, errors }) {
  await page.setViewportSize({ width: 1200, height: 800 });
  await openGitTab(page, url, ['git-changes', 'git-commits']);
  await until('the history', async () => (await page.locator('[data-commit]').count()) === 4);
  await until('the badges', async () => (await page.locator('[data-commit] [data-ref]').count()) >= 3);
  for (const r of await rowsFit(page)) {
    assert.ok(r.subjectPx >= 40, `"${r.subject}" has ${r.subjectPx} px of the row`);
    assert.ok(r.ageInside && r.rowInside, `the row of "${r.subject}" runs past the panel's edge`);
  }

  // The commit dialog: its main button is readable; Escape in the message closes it alone.
  await page.getByRole('button', { name: 'Commit', exact: true }).click();
  const dialog = page.getByRole('dialog', { name: 'Commit Changes' });
  const message = page.getByPlaceholder('Enter commit message...');
  await message.fill('A message');
  await assertReadable(assert, dialog.getByRole('button', { name: 'Commit', exact: true }), 'Commit');
  assert.equal(await message.evaluate((el) => el === document.activeElement), true);
  await message.press('Escape');
  await dialog.waitFor({ state: 'detached' });
  await page.getByTestId('git-panel').waitFor();

  // The diff viewer closes on Escape too.
  await page.getByRole('button', { name: 'Diff', exact: true }).click();
  const viewer = page.getByTestId('diff-viewer');
  await viewer.waitFor();
  await page.keyboard.press('Escape');
  await viewer.waitFor({ state: 'detached' });
  await page.getByTestId('git-panel').waitFor();
  assert.deepEqual(errors, []);
}
