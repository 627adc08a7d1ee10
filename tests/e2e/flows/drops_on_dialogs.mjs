// A file dropped onto a dialog or overlay lands there, never in the agent's terminal beneath it:
// dropped over the terminal's place while the settings, the session search, the tab overview,
// the commit dialog or a removal's confirmation covers it (on the darkened page beside the
// dialog, on the dialog itself), nothing is typed into the terminal.
// The session search's input and the commit message take the dropped path as their text. With
// nothing over it, a drop at the same place types into the terminal as before.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { gitIn } from '../git_fixture.mjs';
import { env, eventsHandled, invokes, prepareHome, terminalText } from '../ui_fixture.mjs';

export { env };
const TAB = '0a0a0a0a-0000-4000-8000-0000000000e1';

export const prepare = ({ home }) => {
  const proj = join(home, 'proj');
  prepareHome(home, {
    folders: ['proj'],
    config: () => ({
      savedTabs: [{ id: TAB, title: 'proj', projectPath: proj }],
      activeTabId: TAB,
      panelDefaultOpen: true,
      expandedSections: ['mcp', 'git-changes'],
    }),
  });
  writeFileSync(
    join(home, '.gitconfig'),
    '[user]\n\tname = Flow\n\temail = flow@example.com\n[init]\n\tdefaultBranch = main\n',
  );
  const git = gitIn(home, proj);
  git('init', '-q');
  writeFileSync(join(proj, 'a.txt'), 'a\n');
  git('add', '-A');
  git('commit', '-q', '-m', 'base');
  writeFileSync(join(proj, 'a.txt'), 'a\nb\n');
  writeFileSync(
    join(proj, '.mcp.json'),
    JSON.stringify({ mcpServers: { team: { command: 'team-server', args: [] } } }),
  );
};

export default async function ({ page, url, control, until, errors }) {
  await page.setViewportSize({ width: 1200, height: 800 });
  await page.goto(url);
  const agent = async () => (await terminalText(page, TAB)) ?? '';
  await until("the tab's agent", async () => (await agent()).includes('stand-in'));
  const box = await page.locator(`[data-terminal-id="${TAB}"]`).boundingBox();
  const inTerminal = (p) => p.x > box.x && p.x < box.x + box.width && p.y > box.y && p.y < box.y + box.height;
  // A point of the terminal's that no centred dialog covers: the darkened page around one.
  const aside = { x: Math.round(box.x + 40), y: Math.round(box.y + 40) };

  // A drop counts as handled once the page has heard what was sent after it: the Escape that
  // closes a dialog never comes before a drop on it.
  const drop = async (position, path) => {
    for (const type of ['enter', 'over', 'drop']) await control('drag', { type, paths: [path], position });
    await eventsHandled(page, control, until);
  };
  const centre = async (locator) => {
    const b = await locator.boundingBox();
    return { x: Math.round(b.x + b.width / 2), y: Math.round(b.y + b.height / 2) };
  };
  const beneath = [];
  // Drops on the overlay where it lies over the terminal: on the darkened page beside the
  // dialog, and on the dialog's title (what the page draws there is the overlay's).
  const dropBeneath = async (name, selector, title) => {
    for (const [where, point] of [
      ['beside', aside],
      ['title', await centre(title)],
    ]) {
      assert.ok(inTerminal(point), `${name}: the ${where} point is not over the terminal`);
      const top = await page.evaluate(({ p, s }) => !!document.elementFromPoint(p.x, p.y)?.closest(s), {
        p: point,
        s: selector,
      });
      assert.ok(top, `${name}: the overlay is not what the page draws at the ${where} point`);
      const path = `/drop/beneath-${name}-${where}.txt`;
      beneath.push(path);
      await drop(point, path);
    }
  };

  // The settings.
  await control('menu', { id: 'settings' });
  await page.getByTestId('settings-dialog').waitFor();
  await dropBeneath(
    'settings',
    '[data-testid="settings-backdrop"]',
    page.getByTestId('settings-dialog').getByText('Settings', { exact: true }),
  );
  await page.keyboard.press('Escape');
  await page.getByTestId('settings-dialog').waitFor({ state: 'detached' });

  // The session search: beside its input nothing happens; its input takes the path.
  const search = page.getByTestId('session-search');
  await page.locator('body').click({ position: { x: 5, y: 5 } });
  await until('the search open', async () => {
    if ((await search.count()) === 0) await page.keyboard.press('Control+f');
    return (await search.count()) > 0;
  });
  await dropBeneath('search', '[data-testid="session-search"]', search.getByText('Navigate'));
  const input = page.getByPlaceholder('Search sessions...');
  await drop(await centre(input), '/drop/into search.txt');
  await until('the path in the search', async () => (await input.inputValue()) === '/drop/into search.txt');
  await page.keyboard.press('Escape');
  await search.waitFor({ state: 'detached' });

  // The tab overview.
  await control('menu', { id: 'tab_overview' });
  await page.getByTestId('tab-overview').waitFor();
  await dropBeneath(
    'overview',
    '[data-testid="tab-overview"]',
    page.getByTestId('tab-overview').getByText('All Sessions'),
  );
  await page.keyboard.press('Escape');
  await page.getByTestId('tab-overview').waitFor({ state: 'detached' });

  // The commit dialog: its message takes the path.
  await page.getByRole('button', { name: 'Git', exact: true }).click();
  await page.getByTestId('git-changes').getByText('a.txt').waitFor();
  await page.getByRole('button', { name: 'Commit', exact: true }).click();
  const commit = page.getByRole('dialog', { name: 'Commit Changes' });
  await commit.waitFor();
  await dropBeneath('commit', '[data-testid="commit-backdrop"]', commit.getByText('Commit Changes'));
  const message = commit.getByPlaceholder('Enter commit message...');
  await drop(await centre(message), '/drop/into-commit.txt');
  await until('the path in the message', async () => (await message.inputValue()) === '/drop/into-commit.txt');
  await page.keyboard.press('Escape');
  await commit.waitFor({ state: 'detached' });

  // A removal's confirmation.
  await page.getByRole('button', { name: 'Claude', exact: true }).click();
  const team = page.locator('[data-section="mcp"]').locator('li', { hasText: 'team' });
  await team.waitFor();
  await team.hover();
  await team.getByRole('button', { name: 'Remove' }).click();
  const confirm = page.getByRole('dialog', { name: 'Remove MCP Server' });
  await confirm.waitFor();
  await dropBeneath('confirmation', '[data-testid="confirm-backdrop"]', confirm.getByText('Remove MCP Server'));
  await page.keyboard.press('Escape');
  await confirm.waitFor({ state: 'detached' });

  // With nothing over it, the terminal takes a drop at the same place. The page handles the
  // drops in the order they came, and starts typing each as it handles it: by the time this one
  // is typed, any drop before it that reached the terminal has been sent to it.
  await drop(aside, '/drop/open.txt');
  await until('the open drop typed', async () => (await agent()).includes('@/drop/open.txt'));
  const written = (await invokes(control, 'pty_write')).map((e) => e.detail.data).join('');
  const asked = (await invokes(control, 'is_directory')).map((e) => e.detail.path);
  assert.ok(asked.includes('/drop/open.txt'), "the host's log does not show the open drop");
  for (const path of [...beneath, '/drop/into search.txt', '/drop/into-commit.txt']) {
    assert.equal(written.includes(path), false, `${path}, dropped on a dialog, was typed into the terminal`);
    assert.equal(asked.includes(path), false, `${path}, dropped on a dialog, was handled as a drop on the terminal`);
  }
  assert.equal((await agent()).includes('/drop/beneath'), false);
  assert.deepEqual(errors, []);
}
