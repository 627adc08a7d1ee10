// Dialogs keep to their project, on the real keyboard: with two repositories in two tabs, the
// commit dialog, the MCP install dialog and a removal's confirmation each name the project they
// were opened for, and once the focus has left their text box no tab or window key and no menu
// item acts beneath them (Ctrl+Alt+→, Ctrl+1, Ctrl+W, Ctrl+T, Ctrl+D, Ctrl+B, and the menu's
// tab items): the tabs, the panel and the dialog stay as they were until Escape closes it, and
// nothing is committed, installed or removed in either project. The diff viewer, which follows
// the tabs, open across a switch shows the new project's changes and never "No changes to
// display" for it.
import assert from 'node:assert/strict';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { gitIn } from '../git_fixture.mjs';
import { env, eventsHandled, prepareHome, startRegistry, tabs } from '../ui_fixture.mjs';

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
  writeFileSync(
    join(home, '.gitconfig'),
    '[user]\n\tname = Flow\n\temail = flow@example.com\n[init]\n\tdefaultBranch = main\n',
  );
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

const KEYS = [
  'Control+Alt+ArrowRight',
  'Control+Alt+ArrowLeft',
  'Control+1',
  'Control+2',
  'Control+w',
  'Control+t',
  'Control+d',
  'Control+b',
  'Control+j',
];
const MENU = [
  'next_tab',
  'prev_tab',
  'close_tab',
  'new_tab',
  'toggle_panel',
  'open_folder',
  'tab_overview',
  'settings',
  'compact',
  'clear',
];

// What the keys would change: the tabs, the active one, their panes, the panel and its tab.
const workspace = (page) =>
  page.evaluate(() => ({
    tabs: [...document.querySelectorAll('[data-tab-id]')].map(
      (t) => `${t.getAttribute('data-tab-id')}${t.getAttribute('aria-selected') === 'true' ? '*' : ''}`,
    ),
    panes: document.querySelectorAll('[data-terminal-id]').length,
    panel: !!document.querySelector('[data-testid="side-panel"]'),
    git: !!document.querySelector('[data-testid="git-panel"]'),
  }));

// Two frames drawn since now: whatever a key press started is on screen by then.
const drawn = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

// Every tab and window key and menu item, with `dialog` open: nothing beneath it changes, and it
// stays, naming its project. The menu items are handled before the look (and before the Escape
// that follows), never after the dialog has closed.
async function nothingBeneath(page, control, until, dialog, home, name) {
  const before = await workspace(page);
  for (const k of KEYS) await page.keyboard.press(k);
  for (const id of MENU) await control('menu', { id });
  await eventsHandled(page, control, until);
  await drawn(page);
  assert.deepEqual(await workspace(page), before, 'a key or a menu item acted beneath the dialog');
  await namesProject(dialog, home, name);
}

// Moves the keyboard focus out of the dialog's text box, onto the page itself, the way a click
// on the dialog's own padding does.
async function leaveTextBox(page, dialog) {
  await dialog.click({ position: { x: 4, y: 4 } });
  assert.equal(
    await page.evaluate(() => ['INPUT', 'TEXTAREA'].includes(document.activeElement?.tagName ?? '')),
    false,
    'the focus is still in a text box',
  );
}

async function namesProject(dialog, home, name) {
  const first = dialog.locator('[data-dialog-project]');
  assert.equal(await first.textContent(), name);
  assert.equal(await first.getAttribute('title'), join(home, name));
}

export default async function ({ page, url, home, until, control, errors }) {
  await page.setViewportSize({ width: 1200, height: 800 });
  await page.goto(url);
  await until(
    'both tabs, alpha active',
    async () => (await tabs(page)).length === 2 && (await activeTitle(page)) === 'alpha',
  );
  await page.getByRole('button', { name: 'Git', exact: true }).click();
  const changes = page.getByTestId('git-changes');
  await changes.getByText('alpha.txt').waitFor();

  // The commit dialog, then the keys and the menu with the focus out of the message.
  await page.getByRole('button', { name: 'Commit', exact: true }).click();
  let dialog = page.getByRole('dialog', { name: 'Commit Changes' });
  await namesProject(dialog, home, 'alpha');
  await dialog.getByPlaceholder('Enter commit message...').fill('written for alpha');
  await leaveTextBox(page, dialog);
  await nothingBeneath(page, control, until, dialog, home, 'alpha');
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
  await page.keyboard.press('Control+Enter');

  // Again from beta, reached from the keyboard once nothing is open.
  await page.keyboard.press('Control+Alt+ArrowRight');
  await until('beta active', async () => (await activeTitle(page)) === 'beta');
  await changes.getByText('beta.txt').waitFor();
  await page.getByRole('button', { name: 'Commit', exact: true }).click();
  await namesProject(dialog, home, 'beta');
  await dialog.getByPlaceholder('Enter commit message...').fill('written for beta');
  await leaveTextBox(page, dialog);
  await nothingBeneath(page, control, until, dialog, home, 'beta');
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
  await page.keyboard.press('Control+1');
  await until('alpha active', async () => (await activeTitle(page)) === 'alpha');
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
    new MutationObserver(look).observe(document.body, {
      subtree: true,
      childList: true,
      characterData: true,
      attributes: true,
    });
  });
  await page.keyboard.press('Control+Alt+ArrowRight');
  await viewer.locator('[data-file-path="beta.txt"]').waitFor();
  const frames = await page.evaluate(() => window.__diffFrames);
  assert.deepEqual(
    frames.filter((f) => f.empty),
    [],
    'the viewer said "No changes to display" for a project with changes',
  );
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
  await nothingBeneath(page, control, until, dialog, home, 'beta');
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
  assert.equal(existsSync(join(home, 'alpha', '.mcp.json')), false, "an entry went into alpha's .mcp.json");
  assert.deepEqual(JSON.parse(readFileSync(join(home, 'beta', '.mcp.json'), 'utf8')), TEAM);

  // A removal's confirmation on beta, then the keys and the menu, and Escape: nothing is
  // removed.
  await view.getByRole('button', { name: 'Back' }).click();
  const team = section.locator('li', { hasText: 'team' });
  await team.hover();
  await team.getByRole('button', { name: 'Remove' }).click();
  const confirm = page.getByRole('dialog', { name: 'Remove MCP Server' });
  await namesProject(confirm, home, 'beta');
  await nothingBeneath(page, control, until, confirm, home, 'beta');
  await page.keyboard.press('Escape');
  await confirm.waitFor({ state: 'detached' });
  await section.getByText('team').waitFor();
  assert.deepEqual(JSON.parse(readFileSync(join(home, 'beta', '.mcp.json'), 'utf8')), TEAM);
  assert.deepEqual([commitCount(home, 'alpha'), commitCount(home, 'beta')], ['1', '1']);
  assert.deepEqual(errors, []);
}
