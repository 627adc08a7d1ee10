// The Git tab on a repository with a local bare remote: "Commit & Push" makes the commit and
// brings it to the remote; a worktree is created in the chosen folder, a delete asks first
// (Cancel keeps it), and the confirmed delete removes its folder and, when asked, its branch.
import assert from 'node:assert/strict';
import { existsSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { gitIn, openGitTab, projectRepo } from '../git_fixture.mjs';
import { env } from '../ui_fixture.mjs';

export { env };

let git;
export const prepare = ({ home }) => {
  const repo = projectRepo(home);
  git = repo.git;
  gitIn(home, home)('init', '-q', '--bare', 'remote.git');
  writeFileSync(join(repo.proj, 'a.txt'), 'one\n');
  git('add', '-A');
  git('commit', '-q', '-m', 'first');
  git('remote', 'add', 'origin', join(home, 'remote.git'));
  git('push', '-q', '-u', 'origin', 'main');
  writeFileSync(join(repo.proj, 'a.txt'), 'two\n');
};

export default async function ({ page, url, until, home, control, errors }) {
  const remote = gitIn(home, join(home, 'remote.git'));
  await openGitTab(page, url, ['git-changes', 'git-worktrees', 'git-branches-local']);
  await page.locator('[data-change="unstaged"][data-path="a.txt"]').waitFor();

  await page.getByRole('button', { name: 'Commit', exact: true }).click();
  const dialog = page.getByRole('dialog', { name: 'Commit Changes' });
  await page.getByPlaceholder('Enter commit message...').fill('Second, pushed');
  await dialog.getByRole('button', { name: 'Commit & Push' }).click();
  await dialog.waitFor({ state: 'detached' });
  await page.locator('[data-section="git-changes"]').getByText('No changes').waitFor();
  assert.equal(remote('log', '-1', '--format=%s', 'main'), 'Second, pushed');
  // The status read after the push: nothing left to push.
  assert.equal(await page.getByTitle(/ ahead$/).count(), 0);

  const wt = join(home, 'proj-feature');
  await control('script', { service: 'dialog.open', answers: [{ value: wt }] });
  await page.getByRole('button', { name: /New Worktree/ }).click();
  const row = page.locator(`[data-worktree="${wt}"]`);
  await row.waitFor();
  assert.equal(git('rev-parse', '--abbrev-ref', 'proj-feature'), 'proj-feature');
  const asked = (await control('log')).filter((e) => e.name === 'dialog.open');
  assert.deepEqual([asked.at(-1)?.detail.title, asked.at(-1)?.detail.defaultPath], ['Select Worktree Location', home]);

  const confirm = page.getByRole('dialog', { name: 'Delete Worktree' });
  const askDelete = async () => {
    await row.hover();
    await row.getByRole('button', { name: 'Delete worktree' }).click();
    await confirm.waitFor();
  };
  await askDelete();
  await confirm.getByRole('button', { name: 'Cancel' }).click();
  await confirm.waitFor({ state: 'detached' });
  assert.ok(existsSync(wt));

  await askDelete();
  await confirm.getByLabel('Also delete branch').check();
  await confirm.getByRole('button', { name: 'Delete', exact: true }).click();
  await confirm.waitFor({ state: 'detached' });
  await row.waitFor({ state: 'detached' });
  assert.equal(existsSync(wt), false);
  assert.equal(git('branch', '--list', 'proj-feature'), '');
  await until(
    'the branch list without it',
    async () => (await page.locator('[data-branch="proj-feature"]').count()) === 0,
  );
  assert.deepEqual(errors, []);
}
