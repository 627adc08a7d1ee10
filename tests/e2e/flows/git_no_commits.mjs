// A repository made a moment ago, with a file added but nothing committed: the Git tab's
// Commits section says "No commits" instead of the log's error, and the staged file is listed.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { openGitTab, projectRepo } from '../git_fixture.mjs';
import { env } from '../ui_fixture.mjs';

export { env };

export const prepare = ({ home }) => {
  const { proj, git } = projectRepo(home);
  writeFileSync(join(proj, 'first.txt'), 'first\n');
  git('add', 'first.txt');
};

export default async function ({ page, url, until, errors }) {
  await openGitTab(page, url, ['git-changes', 'git-commits']);
  const commits = page.locator('[data-section="git-commits"]');
  await commits.getByText('No commits', { exact: true }).waitFor();
  assert.equal(await commits.locator('[data-section-error]').count(), 0);
  await until('the staged file', async () => (await page.locator('[data-change="staged"]').count()) === 1);
  assert.equal(await page.locator('[data-change="staged"]').getAttribute('data-path'), 'first.txt');
  assert.deepEqual(errors, []);
}
