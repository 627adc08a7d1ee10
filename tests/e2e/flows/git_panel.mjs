// The Git tab on a repository made for the flow: it lists the changes, the diff viewer opens
// at a clicked file with its lines highlighted, a commit empties the change list, and the
// history of a merge is drawn in two lanes that meet again at the common ancestor.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { mergeHistory, openGitTab, projectRepo } from '../git_fixture.mjs';
import { env } from '../ui_fixture.mjs';

export { env };

let git;
export const prepare = ({ home }) => {
  const repo = projectRepo(home);
  git = repo.git;
  const file = (name, text) => writeFileSync(join(repo.proj, name), text);
  mkdirSync(join(repo.proj, 'src'));
  file('src/app.ts', 'export const a = 1;\n');
  mergeHistory(git, file, 'merge side');
  file('src/app.ts', 'export const a = 2;\nconst b = "two";\n');
  file('notes.txt', 'a new file\n');
};

// The history as the page draws it: one "subject@column" per row, top to bottom.
const history = (page) =>
  page.evaluate(() => {
    const columns = [...document.querySelectorAll('[data-testid="commit-graph"] circle')].map((c) =>
      c.getAttribute('data-column'),
    );
    const subjects = [...document.querySelectorAll('[data-commit] span[title]:not([data-ref])')].map((s) =>
      s.getAttribute('title'),
    );
    return subjects.map((s, i) => `${s}@${columns[i]}`);
  });

export default async function ({ page, url, until, errors }) {
  await openGitTab(page, url, ['git-changes', 'git-commits']);
  const rows = page.locator('[data-change]');
  await until('the changes', async () => (await rows.count()) === 2);
  assert.deepEqual(
    await rows.evaluateAll((els) => els.map((e) => `${e.getAttribute('data-change')}:${e.getAttribute('data-path')}`)),
    ['unstaged:src/app.ts', 'untracked:notes.txt'],
  );
  assert.equal(await page.getByTestId('git-branch').textContent(), 'main');

  // The merge's second parent takes the free lane; the two lanes meet again at the base.
  await until('the history', async () => (await history(page)).length === 4);
  assert.deepEqual(await history(page), ['merge side@0', 'on side@1', 'on main@0', 'base@0']);
  assert.deepEqual(await page.locator('[data-commit] [data-ref]').allTextContents(), ['*main', 'side']);

  await rows.first().click();
  const viewer = page.getByTestId('diff-viewer');
  await viewer.waitFor();
  await until('the change set', async () =>
    (
      (await page
        .getByTestId('diff-summary')
        .textContent()
        .catch(() => '')) ?? ''
    ).includes('2 files changed'),
  );
  const appDiff = viewer.locator('[data-file-path="src/app.ts"]');
  await appDiff.locator('.hljs-keyword').first().waitFor();
  assert.deepEqual(
    await appDiff
      .locator('[data-line-type]')
      .evaluateAll((els) => els.map((e) => `${e.getAttribute('data-line-type')}:${e.textContent.trim()}`)),
    ['delete:1-export const a = 1;', 'add:1+export const a = 2;', 'add:2+const b = "two";'],
  );
  await viewer.getByRole('button', { name: 'Close' }).click();
  await viewer.waitFor({ state: 'detached' });

  await page.getByRole('button', { name: 'Commit', exact: true }).click();
  const dialog = page.getByRole('dialog', { name: 'Commit Changes' });
  await page.getByPlaceholder('Enter commit message...').fill('Change a, add notes');
  // Without a remote only the plain commit is offered.
  assert.equal(await dialog.getByRole('button', { name: 'Commit & Push' }).isDisabled(), true);
  await dialog.getByRole('button', { name: 'Commit', exact: true }).click();
  await dialog.waitFor({ state: 'detached' });
  await page.locator('[data-section="git-changes"]').getByText('No changes').waitFor();
  assert.equal(git('log', '-1', '--format=%s'), 'Change a, add notes');
  assert.deepEqual(errors, []);
}
