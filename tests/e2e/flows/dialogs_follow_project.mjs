// Dialogs follow their project, on the real keyboard: with two repositories in two tabs, the
// commit dialog, the MCP install dialog and a removal's confirmation each name the project they
// were opened for, and a tab switch from the keyboard (Ctrl+Alt+→, Ctrl+1) once the focus has
// left their text box closes them: nothing is committed, installed or removed in either
// project. The diff viewer, open across a switch, shows the new project's changes and never
// "No changes to display" for it.
import assert from 'node:assert/strict';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { gitIn } from '../git_fixture.mjs';
import { env, prepareHome, startRegistry, tabs } from '../ui_fixture.mjs';

export { env };
const A = '0a0a0a0a-0000-4000-8000-0000000000d1';
const B = '0a0a0a0a-0000-4000-8000-0000000000d2';
const TEAM = { mcpServers: { team: { command: 'team-server', args: [] } } };

export const prepare = async ({ home, root }) => {
  prepareHome(home, {
    folders: ['alpha', 'beta'],
    config: (h) => ({
      savedTabs: [
        { id: A, title: 'alpha', projectPath: join(h, 'alpha') },
        { id: B, title: 'beta', projectPath: join(h, 'beta') },
      ],
      activeTabId: A,
      panelDefaultOpen: true,
      expandedSections: ['sessions', 'dirs', 'mcp', 'git-changes'],
    }),
  });
  writeFileSync(join(home, '.gitconfig'), '[user]\n\tname = Flow\n\temail = flow@example.com\n[init]\n\tdefaultBranch = main\n');
  for (const name of ['alpha', 'beta']) {
    const dir = join(home, name);
    const git = gitIn(home, dir);
    git('init', '-q');
    writeFileSync(join(dir, `${name}.txt`), 'one\n');
    if (name === 'beta') writeFileSync(join(dir, '.mcp.json'), JSON.stringify(TEAM));
    git('add', '-A');
    git('commit', '-q', '-m', `${name} base`);
    writeFileSync(join(dir, `${name}.txt`), 'one\ntwo\n');
  }
  const registry = await startRegistry(join(root, 'registry.log'));
  return { hostArgs: ['--mcp-registry', registry.base], stop: registry.stop };
};

const commitCount = (home, name) => gitIn(home, join(home, name))('rev-list', '--count', 'HEAD');
const activeTitle = async (page) => (await tabs(page)).find((t) => t.active)?.title;

// Moves the keyboard focus out of the dialog's text box, onto the page itself, the way a click
// on the dialog's own padding does.
async function leaveTextBox(page, dialog) {
  await dialog.click({ position: { x: 4, y: 4 } });
  assert.equal(await page.evaluate(() => ['INPUT', 'TEXTAREA'].includes(document.activeElement?.tagName ?? '')), false, 'the focus is still in a text box');
}

async function namesProject(dialog, home, name) {
  const first = dialog.locator('[data-dialog-project]');
  assert.equal(await first.textContent(), name);
  assert.equal(await first.getAttribute('title'), join(home, name));
}

export default async function ({ page, url, home, until, errors }) {
  await page.setViewportSize({ width: 1200, height: 800 });
  await page.goto(url);
  await until('both tabs, alpha active', async () => (await tabs(page)).length === 2 && (await activeTitle(page)) === 'alpha');
  await page.getByRole('button', { name: 'Git', exact: true }).click();
  const changes = page.getByTestId('git-changes');
  await changes.getByText('alpha.txt').waitFor();

  // The commit dialog, then Ctrl+Alt+→ with the focus out of the message.
  await page.getByRole('button', { name: 'Commit', exact: true }).click();
  let dialog = page.getByRole('dialog', { name: 'Commit Changes' });
  await namesProject(dialog, home, 'alpha');
  await dialog.getByPlaceholder('Enter commit message...').fill('written for alpha');
  await leaveTextBox(page, dialog);
  await page.keyboard.press('Control+Alt+ArrowRight');
  await until('beta active', async () => (await activeTitle(page)) === 'beta');
  await dialog.waitFor({ state: 'detached' });
  await changes.getByText('beta.txt').waitFor();
  await page.keyboard.press('Control+Enter');

  // Again from beta, back with Ctrl+1.
  await page.getByRole('button', { name: 'Commit', exact: true }).click();
  await namesProject(dialog, home, 'beta');
  await dialog.getByPlaceholder('Enter commit message...').fill('written for beta');
  await leaveTextBox(page, dialog);
  await page.keyboard.press('Control+1');
  await until('alpha active', async () => (await activeTitle(page)) === 'alpha');
  await dialog.waitFor({ state: 'detached' });
  assert.deepEqual([commitCount(home, 'alpha'), commitCount(home, 'beta')], ['1', '1'], 'a commit was made');

  // The diff viewer across a switch: beta's change set, never an empty one.
  await changes.getByText('alpha.txt').waitFor();
  await page.getByRole('button', { name: 'Diff', exact: true }).click();
  const viewer = page.getByTestId('diff-viewer');
  await viewer.locator('[data-file-path="alpha.txt"]').waitFor();
  await page.evaluate(() => {
    window.__diffFrames = [];
    const look = () => {
      const v = document.querySelector('[data-testid="diff-viewer"]');
      if (!v) return;
      const active = document.querySelector('[data-tab-id][aria-selected="true"] span.truncate')?.textContent;
      const files = [...v.querySelectorAll('[data-file-path]')].map((e) => e.getAttribute('data-file-path'));
      window.__diffFrames.push({ active, empty: v.textContent.includes('No changes to display'), files });
    };
    new MutationObserver(look).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
  });
  await page.keyboard.press('Control+Alt+ArrowRight');
  await viewer.locator('[data-file-path="beta.txt"]').waitFor();
  const frames = await page.evaluate(() => window.__diffFrames);
  assert.deepEqual(frames.filter((f) => f.empty), [], 'the viewer said "No changes to display" for a project with changes');
  assert.deepEqual(
    frames.filter((f) => f.active === 'beta' && f.files.includes('alpha.txt')),
    [],
    "alpha's changes showed as beta's",
  );
  await page.keyboard.press('Escape');
  await viewer.waitFor({ state: 'detached' });

  // The MCP install dialog on beta, then Ctrl+Alt+→ with the focus out of its fields.
  await page.getByRole('button', { name: 'Claude', exact: true }).click();
  const section = page.locator('[data-section="mcp"]');
  await section.getByText('team').waitFor();
  await section.getByRole('button', { name: 'Settings' }).click();
  const view = page.locator('[data-view="mcp"]');
  const row = view.locator('[data-registry-entry="io.example.weather/forecast"]');
  await row.waitFor();
  await row.hover();
  await row.getByRole('button', { name: 'Install forecast' }).click();
  dialog = page.getByRole('dialog', { name: 'Install forecast' });
  await namesProject(dialog, home, 'beta');
  await dialog.getByRole('radio', { name: /Project/ }).check();
  await dialog.getByPlaceholder('WEATHER_REGION').fill('eu');
  await leaveTextBox(page, dialog);
  await page.keyboard.press('Control+Alt+ArrowRight');
  await until('alpha active', async () => (await activeTitle(page)) === 'alpha');
  await dialog.waitFor({ state: 'detached' });
  assert.equal(existsSync(join(home, 'alpha', '.mcp.json')), false, "an entry went into alpha's .mcp.json");
  assert.deepEqual(JSON.parse(readFileSync(join(home, 'beta', '.mcp.json'), 'utf8')), TEAM);

  // A removal's confirmation on beta, then a switch and Enter: nothing is removed.
  await view.getByRole('button', { name: 'Back' }).click();
  await page.keyboard.press('Control+2');
  await until('beta active', async () => (await activeTitle(page)) === 'beta');
  const team = section.locator('li', { hasText: 'team' });
  await team.hover();
  await team.getByRole('button', { name: 'Remove' }).click();
  const confirm = page.getByRole('dialog', { name: 'Remove MCP Server' });
  await namesProject(confirm, home, 'beta');
  await page.keyboard.press('Control+Alt+ArrowLeft');
  await until('alpha active', async () => (await activeTitle(page)) === 'alpha');
  await confirm.waitFor({ state: 'detached' });
  await page.keyboard.press('Enter');
  await page.keyboard.press('Control+2');
  await until('beta active', async () => (await activeTitle(page)) === 'beta');
  await section.getByText('team').waitFor();
  assert.deepEqual(JSON.parse(readFileSync(join(home, 'beta', '.mcp.json'), 'utf8')), TEAM);
  assert.deepEqual([commitCount(home, 'alpha'), commitCount(home, 'beta')], ['1', '1']);
  assert.deepEqual(errors, []);
}
