// Every dialog and overlay holds the keyboard, on the real keyboard in Chromium: each opens with
// the keyboard on its first control, Tab goes round its own controls and comes back to that one
// without ever leaving it (not onto the footer, the header or the agent's terminal beneath), and
// Shift+Tab goes the same round the other way; Escape then gives the keyboard back to what had
// it before (a row's button shown only under the pointer cannot take it back once the pointer
// is on the dialog). With the commit dialog open and its message empty, Tab, Tab, Enter types nothing
// into the agent.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { projectRepo, TAB } from '../git_fixture.mjs';
import { env as uiEnv, invokes, standIn, startRegistry, terminalText } from '../ui_fixture.mjs';

const SKILLS_STANDINS = join(process.env.MARNEL_SRC ?? join(import.meta.dirname, '../../..'), 'tests/standins/skills');
export const env = uiEnv;

export const prepare = async ({ home, root }) => {
  const { proj, git } = projectRepo(home);
  writeFileSync(join(proj, 'a.txt'), 'a\n');
  git('add', '-A');
  git('commit', '-q', '-m', 'base');
  git('worktree', 'add', '-q', '-b', 'side', join(home, 'side'));
  writeFileSync(join(proj, 'a.txt'), 'a\nb\n');
  writeFileSync(join(proj, '.mcp.json'), JSON.stringify({ mcpServers: { team: { command: 'team-server' } } }));
  mkdirSync(join(proj, '.claude', 'skills', 'deploy'), { recursive: true });
  writeFileSync(join(proj, '.claude', 'skills', 'deploy', 'SKILL.md'), '---\nname: deploy\n---\n');
  // The panel's sections open, as the user left them.
  const file = join(home, '.marnel', 'config.powershell.json');
  const config = JSON.parse(readFileSync(file, 'utf8'));
  config.expandedSections = ['skills', 'mcp', 'git-changes', 'git-worktrees'];
  writeFileSync(file, JSON.stringify(config));
  const registry = await startRegistry(join(root, 'registry.log'));
  const catalogue = await standIn([
    join(SKILLS_STANDINS, 'catalogue.py'),
    join(root, 'catalogue.log'),
    '--watch-stdin',
  ]);
  return {
    hostArgs: ['--mcp-registry', registry.base, '--catalogue-base', catalogue.base],
    stop: async () => {
      await registry.stop();
      await catalogue.stop();
    },
  };
};

// The element the keyboard is on, named by a mark of its own (null: nothing, the page's body).
const keyboardOn = (page) =>
  page.evaluate(() => {
    const a = document.activeElement;
    if (!a || a === document.body) return null;
    if (!a.dataset.flowMark) a.dataset.flowMark = String((window.__flowMarks = (window.__flowMarks ?? 0) + 1));
    return a.dataset.flowMark;
  });

// Tab (Shift+Tab with `back`) until the keyboard is back on `start`, each step inside `box`;
// answers the marks passed on the way.
async function round(page, box, start, back, what) {
  const passed = [];
  for (;;) {
    await page.keyboard.press(back ? 'Shift+Tab' : 'Tab');
    const now = await keyboardOn(page);
    assert.ok(
      await box.evaluate((b) => b.contains(document.activeElement)),
      `${what}: ${back ? 'Shift+Tab' : 'Tab'} took the keyboard out of it, after ${JSON.stringify(passed)}`,
    );
    if (now === start) return passed;
    assert.ok(!passed.includes(now) && passed.length < 60, `${what}: Tab goes round without coming back`);
    passed.push(now);
  }
}

export default async function ({ page, url, control, until, errors }) {
  await page.setViewportSize({ width: 1200, height: 800 });
  await page.goto(url);
  await until("the tab's agent", async () => /^> ?$/m.test((await terminalText(page, TAB)) ?? ''));
  const terminal = page.locator(`[data-terminal-id="${TAB}"]`);
  const panel = page.getByTestId('side-panel');
  const hoverThenClick = async (row, button) => {
    await row.hover();
    await row.getByRole('button', button).click();
  };
  const mcpView = page.locator('[data-view="mcp"]');
  const skillsView = page.locator('[data-view="skills"]');
  const openView = async (section, view) => {
    await page.locator(`[data-section="${section}"]`).getByRole('button', { name: 'Settings' }).click();
    await view.waitFor();
  };
  const back = (view) => view.getByRole('button', { name: 'Back' }).click();

  // Each: how the user opens it, its box, what it shows once its controls are all there, the
  // control the keyboard is on once it is open, what has the keyboard back once it closed, and
  // what to do then.
  const CASES = [
    {
      name: 'the settings',
      open: () => page.getByRole('banner').getByRole('button', { name: 'Settings' }).click(),
      box: page.getByTestId('settings-dialog'),
      first: page.getByRole('tab', { name: 'General' }),
      returns: page.getByRole('banner').getByRole('button', { name: 'Settings' }),
    },
    {
      name: 'the session search',
      open: async () => {
        await terminal.click();
        await page.keyboard.press('Control+f');
      },
      box: page.getByRole('dialog', { name: 'Search sessions' }),
      first: page.getByPlaceholder('Search sessions...'),
      returns: terminal.locator('textarea'),
    },
    {
      name: 'the tab overview',
      open: async () => {
        await terminal.click();
        await page.keyboard.press('Control+Shift+A');
      },
      box: page.getByTestId('tab-overview').locator(':scope > div'),
      first: page.getByTestId('tab-overview').getByRole('button', { name: 'Close' }),
      returns: terminal.locator('textarea'),
    },
    {
      name: 'the diff viewer',
      open: async () => {
        await terminal.click();
        await page.keyboard.press('Control+Shift+G');
      },
      box: page.locator('.diff-sheet'),
      // Its controls are the change set's: gone round once it is there.
      ready: page.locator('[data-tree-file="a.txt"]'),
      first: page.locator('.diff-sheet button').first(),
      returns: terminal.locator('textarea'),
    },
    {
      name: 'the commit dialog',
      open: async () => {
        await page.getByRole('button', { name: 'Git', exact: true }).click();
        await panel.getByRole('button', { name: 'Commit', exact: true }).click();
      },
      box: page.getByRole('dialog', { name: 'Commit Changes' }),
      first: page.getByPlaceholder('Enter commit message...'),
      returns: panel.getByRole('button', { name: 'Commit', exact: true }),
    },
    {
      name: 'the worktree deletion',
      open: () => hoverThenClick(page.locator('[data-worktree$="/side"]'), { name: 'Delete worktree' }),
      box: page.getByRole('dialog', { name: 'Delete Worktree' }),
      first: page.getByRole('dialog', { name: 'Delete Worktree' }).getByRole('button', { name: 'Close' }),
      after: () => page.getByRole('button', { name: 'Claude', exact: true }).click(),
    },
    {
      name: "an MCP server's removal",
      open: () => hoverThenClick(panel.locator('[data-section="mcp"] li').first(), { name: 'Remove' }),
      box: page.getByRole('dialog', { name: 'Remove MCP Server' }),
      first: page
        .getByRole('dialog', { name: 'Remove MCP Server' })
        .getByRole('button', { name: 'Remove', exact: true }),
    },
    {
      name: "a skill's removal",
      open: () => hoverThenClick(panel.locator('[data-section="skills"] li').first(), { name: 'Remove' }),
      box: page.getByRole('dialog', { name: 'Delete Skill' }),
      first: page.getByRole('dialog', { name: 'Delete Skill' }).getByRole('button', { name: 'Delete', exact: true }),
    },
    {
      name: 'the MCP install dialog',
      open: async () => {
        await openView('mcp', mcpView);
        await hoverThenClick(mcpView.locator('[data-registry-entry="io.example.weather/forecast"]'), {
          name: 'Install forecast',
        });
      },
      box: page.getByRole('dialog', { name: 'Install forecast' }),
      first: page.getByRole('dialog', { name: 'Install forecast' }).getByRole('button', { name: 'Close' }),
    },
    {
      name: "an MCP server's removal in the browser",
      open: () => hoverThenClick(mcpView.locator('[data-server="team"]'), { name: 'Remove team' }),
      box: page.getByRole('dialog', { name: 'Remove MCP Server' }),
      first: page
        .getByRole('dialog', { name: 'Remove MCP Server' })
        .getByRole('button', { name: 'Remove', exact: true }),
      after: () => back(mcpView),
    },
    {
      name: 'the skill install dialog',
      open: async () => {
        await openView('skills', skillsView);
        await hoverThenClick(skillsView.locator('[data-skill-id="pdf-tools"]'), { name: /Install/ });
      },
      box: page.getByRole('dialog', { name: 'Install PDF Tools' }),
      first: page.getByRole('dialog', { name: 'Install PDF Tools' }).getByRole('button', { name: 'Close' }),
    },
    {
      name: "a skill's removal in the browser",
      open: () => hoverThenClick(skillsView.locator('li', { hasText: 'deploy' }).first(), { name: 'Remove' }),
      box: page.getByRole('dialog', { name: 'Delete Skill' }),
      first: page.getByRole('dialog', { name: 'Delete Skill' }).getByRole('button', { name: 'Delete', exact: true }),
      after: () => back(skillsView),
    },
  ];

  for (const c of CASES) {
    await c.open();
    await c.box.waitFor();
    await c.ready?.waitFor();
    assert.equal(await c.first.evaluate((el) => el === document.activeElement), true, `${c.name}: opened elsewhere`);
    const start = await keyboardOn(page);
    const forward = await round(page, c.box, start, false, c.name);
    const backward = await round(page, c.box, start, true, c.name);
    assert.deepEqual(backward, [...forward].reverse(), `${c.name}: Shift+Tab goes another way round`);
    await page.keyboard.press('Escape');
    await c.box.waitFor({ state: 'detached' });
    if (c.returns)
      assert.equal(await c.returns.evaluate((el) => el === document.activeElement), true, `${c.name}: not given back`);
    await c.after?.();
  }

  // The commit dialog with its message empty: Tab, Tab, Enter reaches nothing beneath it.
  const writes = async () => (await invokes(control, 'pty_write')).length;
  await page.getByRole('button', { name: 'Git', exact: true }).click();
  await panel.getByRole('button', { name: 'Commit', exact: true }).click();
  const commit = page.getByRole('dialog', { name: 'Commit Changes' });
  await commit.waitFor();
  const before = await writes();
  await page.keyboard.press('Tab');
  await page.keyboard.press('Tab');
  await page.keyboard.press('Enter');
  assert.equal(await commit.evaluate((b) => b.contains(document.activeElement)), true, 'Tab, Tab left the dialog');
  await page.keyboard.press('Escape');
  await commit.waitFor({ state: 'detached' });
  // What is typed into the agent now comes after whatever the keys above could have sent.
  await terminal.click();
  await page.keyboard.type('after the dialog\n');
  await until('the agent answering', async () => (await terminalText(page, TAB)).includes('ECHO:after the dialog'));
  const typed = (await invokes(control, 'pty_write')).slice(before).map((e) => e.detail.data);
  assert.equal(typed.join(''), 'after the dialog\r', 'keys typed over the commit dialog reached the agent');
  assert.deepEqual(errors, []);
}
