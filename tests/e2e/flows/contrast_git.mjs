// Every control and text of the Git tab reads at 4.5:1 or more in both themes: the header with the
// branch and its distance to upstream, worktrees, staged, unstaged and untracked changes, local
// and remote branches and the commit history with its badges (rows hovered for their buttons); the
// diff viewer; the commit dialog with a message typed; the worktree's delete confirmation.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { contrastAudit, inBothThemes } from '../contrast.mjs';
import { gitIn, mergeHistory, projectRepo } from '../git_fixture.mjs';
import { env } from '../ui_fixture.mjs';

export { env };
const SECTIONS = ['git-worktrees', 'git-changes', 'git-branches-local', 'git-branches-remote', 'git-commits'];

export const prepare = ({ home }) => {
  const { proj, git } = projectRepo(home);
  const file = (name, text) => writeFileSync(join(proj, name), text);
  mkdirSync(join(proj, 'src'));
  file('src/app.ts', 'export const a = 1;\n// a comment\n');
  mergeHistory(git, file, 'merge side');
  git('tag', 'v1.0');
  gitIn(home, home)('init', '-q', '--bare', 'remote.git');
  git('remote', 'add', 'origin', join(home, 'remote.git'));
  git('push', '-q', '-u', 'origin', 'main', 'side');
  file('main.txt', 'ahead\n');
  git('commit', '-q', '-am', 'one ahead');
  git('worktree', 'add', '-q', '-b', 'feature', join(home, 'proj-feature'));
  file('src/app.ts', 'export const a = 2;\nconst b = "two";\n');
  file('staged.txt', 'staged\n');
  git('add', 'staged.txt');
  file('notes.txt', 'a new file\n');
};

export default async function (h) {
  const { page, until, errors } = h;
  const audit = contrastAudit(page);
  const dialog = page.getByRole('dialog');
  await inBothThemes(h, async () => {
    await page.getByRole('button', { name: 'Git', exact: true }).click();
    for (const id of SECTIONS) {
      const header = page.locator(`[data-section="${id}"] button[aria-expanded]`);
      await header.waitFor();
      if ((await header.getAttribute('aria-expanded')) !== 'true') await header.click();
    }
    await until('the changes', async () => (await page.locator('[data-change]').count()) === 3);
    await until('the history', async () => (await page.locator('[data-commit]').count()) >= 5);
    await page.locator('[data-worktree]').nth(1).waitFor();
    await until('the badges', async () => (await page.locator('[data-commit] [data-ref]').count()) >= 4);
    await audit.check('Git tab');
    await audit.focusRings('Git tab');

    await page.locator('[data-change="unstaged"]').click();
    const viewer = page.getByTestId('diff-viewer');
    await viewer.locator('[data-file-path="src/app.ts"] .hljs-keyword').first().waitFor();
    await audit.check('diff viewer');
    await audit.focusRings('diff viewer');
    await viewer.getByRole('button', { name: 'Close' }).click();
    await viewer.waitFor({ state: 'detached' });

    await page.getByRole('button', { name: 'Commit', exact: true }).click();
    await dialog.waitFor();
    await audit.check('commit dialog');
    await page.getByPlaceholder('Enter commit message...').fill('A message');
    await audit.check('commit dialog, a message typed');
    await audit.focusRings('commit dialog, a message typed');
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });

    const worktree = page.locator(`[data-worktree="${join(h.home, 'proj-feature')}"]`);
    await worktree.hover();
    await worktree.getByRole('button', { name: 'Delete worktree' }).click();
    await dialog.waitFor();
    await audit.check('worktree delete confirmation');
    await audit.focusRings('worktree delete confirmation');
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await dialog.waitFor({ state: 'detached' });
    await page.getByRole('button', { name: 'Claude', exact: true }).click();
  });
  audit.assertNone(assert);
  assert.deepEqual(errors, []);
}
