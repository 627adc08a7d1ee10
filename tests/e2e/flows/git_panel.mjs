// The Git tab on a repository made for the flow: it lists the changes, the diff viewer opens
// at a clicked file with its lines highlighted, and a commit empties the change list.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { env, prepareHome } from '../ui_fixture.mjs';

export { env };
export const requires = { get_git_status: { projectPath: '/' } };
const TAB = '0a0a0a0a-0000-4000-8000-0000000000a1';

export const prepare = ({ home }) => {
  const proj = join(home, 'proj');
  prepareHome(home, {
    folders: ['proj'],
    config: () => ({ savedTabs: [{ id: TAB, title: 'proj', projectPath: proj }], activeTabId: TAB, panelDefaultOpen: true }),
  });
  writeFileSync(join(home, '.gitconfig'), '[user]\n\tname = Flow\n\temail = flow@example.com\n[init]\n\tdefaultBranch = main\n');
  const git = (...args) => execFileSync('git', ['-C', proj, ...args], { env: { ...process.env, HOME: home } });
  git('init', '-q');
  mkdirSync(join(proj, 'src'));
  writeFileSync(join(proj, 'src', 'app.ts'), 'export const a = 1;\n');
  git('add', '-A');
  git('commit', '-q', '-m', 'first');
  writeFileSync(join(proj, 'src', 'app.ts'), 'export const a = 2;\nconst b = "two";\n');
  writeFileSync(join(proj, 'notes.txt'), 'a new file\n');
};

export default async function ({ page, url, until, home, errors }) {
  await page.goto(url);
  await page.getByRole('button', { name: 'Git', exact: true }).click();
  const rows = page.locator('[data-change]');
  // The stored settings keep only the Claude sections open; open the changes as a user would.
  await page.locator('[data-section="git-changes"] button[aria-expanded]').click();
  await until('the changes', async () => (await rows.count()) === 2);
  assert.deepEqual(
    await rows.evaluateAll((els) => els.map((e) => `${e.getAttribute('data-change')}:${e.getAttribute('data-path')}`)),
    ['unstaged:src/app.ts', 'untracked:notes.txt'],
  );
  assert.equal(await page.getByTestId('git-branch').textContent(), 'main');

  await rows.first().click();
  const viewer = page.getByTestId('diff-viewer');
  await viewer.waitFor();
  await until('the change set', async () => ((await page.getByTestId('diff-summary').textContent().catch(() => '')) ?? '').includes('2 files changed'));
  const appDiff = viewer.locator('[data-file-path="src/app.ts"]');
  await appDiff.locator('.hljs-keyword').first().waitFor();
  assert.deepEqual(
    await appDiff.locator('[data-line-type]').evaluateAll((els) => els.map((e) => `${e.getAttribute('data-line-type')}:${e.textContent.trim()}`)),
    ['delete:1-export const a = 1;', 'add:1+export const a = 2;', 'add:2+const b = "two";'],
  );
  await viewer.getByRole('button', { name: 'Close' }).click();
  await viewer.waitFor({ state: 'detached' });

  await page.getByRole('button', { name: 'Commit', exact: true }).click();
  await page.getByPlaceholder('Enter commit message...').fill('Change a, add notes');
  await page.getByRole('dialog', { name: 'Commit Changes' }).getByRole('button', { name: 'Commit', exact: true }).click();
  await page.getByRole('dialog', { name: 'Commit Changes' }).waitFor({ state: 'detached' });
  await page.locator('[data-section="git-changes"]').getByText('No changes').waitFor();
  const log = execFileSync('git', ['-C', join(home, 'proj'), 'log', '-1', '--format=%s'], { encoding: 'utf8' }).trim();
  assert.equal(log, 'Change a, add notes');
  assert.deepEqual(errors, []);
}
