// Every control and text of the workspace and its overlays reads at 4.5:1 or more in both themes:
// the header with every status item shown, the tab bar of three tabs with one being renamed, a
// split pane's controls, the footer; each tab of the settings dialog (the Remote tab with its
// server running too), the session search on the recent sessions and on a query's hits, and the
// tab overview.
import assert from 'node:assert/strict';
import { mkdirSync, utimesSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { contrastAudit, inBothThemes } from '../contrast.mjs';
import { env, homesOutsideTmp, prepareHome } from '../ui_fixture.mjs';

export { env };
homesOutsideTmp();

const TABS = [
  '0a0a0a0a-0000-4000-8000-0000000c0301',
  '0a0a0a0a-0000-4000-8000-0000000c0302',
  '0a0a0a0a-0000-4000-8000-0000000c0303',
];
const SETTINGS = ['general', 'display', 'notifications', 'terminal', 'shortcuts', 'remote'];

function transcript(home, project, id, age, lines) {
  const dir = join(home, '.claude', 'projects', project.replace(/[/\\:_.]/g, '-'));
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, 'sessions-index.json'), JSON.stringify({ version: 1, originalPath: project, entries: [] }));
  const file = join(dir, `${id}.jsonl`);
  writeFileSync(
    file,
    lines
      .map(([role, content]) => JSON.stringify({ type: role, sessionId: id, message: { role, content } }))
      .join('\n') + '\n',
  );
  const t = Date.now() / 1000 - age;
  utimesSync(file, t, t);
}

export const prepare = ({ home }) => {
  const names = ['proj', 'other', 'third'];
  prepareHome(home, {
    folders: names,
    config: (h) => ({
      savedTabs: names.map((n, i) => ({ id: TABS[i], title: n, projectPath: join(h, n) })),
      activeTabId: TABS[0],
      panelDefaultOpen: true,
      headerDisplayItems: ['context', 'model', 'cost', 'tokens', 'duration', 'lines', 'currentDir', 'projectDir'],
    }),
  });
  // The saved status of the session the first tab resumes: every header item has a value.
  mkdirSync(join(home, '.marnel', 'sessions'), { recursive: true });
  writeFileSync(
    join(home, '.marnel', 'sessions', 'aaaaaaaa-0000-4000-8000-000000000001.json'),
    JSON.stringify({
      session_id: 'aaaaaaaa-0000-4000-8000-000000000001',
      model: { id: 'claude-opus', display_name: 'Opus' },
      workspace: { current_dir: join(home, 'proj', 'src'), project_dir: join(home, 'proj') },
      cost: { total_cost_usd: 1.2345, total_duration_ms: 3723000, total_lines_added: 120, total_lines_removed: 45 },
      context_window: { total_input_tokens: 123456, context_window_size: 200000 },
    }),
  );
  transcript(home, join(home, 'proj'), 'aaaaaaaa-0000-4000-8000-000000000001', 60, [
    ['user', 'The parser crashes on empty input'],
    ['assistant', 'Fixed the parser; added a parser test and a parser note'],
  ]);
  transcript(home, join(home, 'other'), 'bbbbbbbb-0000-4000-8000-000000000002', 120, [
    ['user', 'Speed up the Parser please'],
  ]);
};

export default async function (h) {
  const { page, control, until, errors } = h;
  const audit = contrastAudit(page);
  await inBothThemes(h, async () => {
    await page.getByTestId('side-panel').waitFor();
    await page.getByTestId('header-status').locator('[data-item="projectDir"]').waitFor();
    await audit.check('workspace');
    await audit.focusRings('workspace');
    const layer = page.locator(`[data-tab-layer="${TABS[0]}"]`);
    await layer.getByRole('button', { name: 'Add terminal' }).click();
    await until('a second pane', async () => (await layer.locator('[data-terminal-id]').count()) === 2);
    await audit.check('workspace, a split pane');
    await page.locator(`[data-tab-id="${TABS[1]}"]`).dblclick();
    await page.getByLabel('Tab name').waitFor();
    await audit.check('a tab being renamed');
    await page.keyboard.press('Escape');
    await page.getByLabel('Tab name').waitFor({ state: 'detached' });

    await page.getByRole('banner').getByRole('button', { name: 'Settings' }).click();
    const settings = page.getByTestId('settings-dialog');
    for (const id of SETTINGS) {
      await settings.locator(`[data-settings-tab="${id}"]`).click();
      await settings.locator(`[data-settings-content="${id}"]`).waitFor();
      await audit.check(`settings, ${id}`);
      await audit.focusRings(`settings, ${id}`);
    }
    const remote = settings.getByRole('switch', { name: 'Remote Access' });
    await remote.click();
    await settings.locator('[data-remote-row="url"]').waitFor();
    await audit.check('settings, remote, server running');
    await remote.click();
    await settings.locator('[data-remote-row="url"]').waitFor({ state: 'detached' });
    await settings.getByRole('button', { name: 'Close' }).click();
    await settings.waitFor({ state: 'detached' });

    const search = page.getByTestId('session-search');
    await page.locator('body').click({ position: { x: 5, y: 5 } });
    await until('the search open', async () => {
      if ((await search.count()) === 0) await page.keyboard.press('Control+f');
      return (await search.count()) > 0;
    });
    await until('the recent sessions', async () => (await page.locator('[data-search-hit]').count()) === 2);
    await audit.check('session search');
    await page.getByPlaceholder('Search sessions...').fill('parser');
    // The recent sessions are two as well: the query's hits are those with their words marked,
    // the first one on the selected row.
    await until(
      'the hits of the query',
      async () => (await page.locator('[data-search-hit]:has([data-hit-match] mark)').count()) === 2,
    );
    assert.ok(
      (await page.locator('[data-search-hit][aria-selected="true"] mark').count()) > 0,
      'the selected hit shows no marked words',
    );
    await audit.check('session search, a query');
    await audit.focusRings('session search, a query');
    await page.keyboard.press('Escape');
    await search.waitFor({ state: 'detached' });

    await control('menu', { id: 'tab_overview' });
    const overview = page.getByTestId('tab-overview');
    await overview.locator('[data-tab-card]').nth(2).waitFor();
    await audit.check('tab overview');
    await audit.focusRings('tab overview');
    await page.keyboard.press('Escape');
    await overview.waitFor({ state: 'detached' });
  });
  audit.assertNone(assert);
  assert.deepEqual(errors, []);
}
