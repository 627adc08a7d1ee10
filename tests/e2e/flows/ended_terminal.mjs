// A tab whose agent and shell have ended ("[Process exited]") is not typed into: a session
// clicked in the side panel says, in the Sessions section, that the tab's terminal has ended,
// and a search hit for the tab's project says so in the search, which stays open; neither types
// "/resume" into the dead pane. Ctrl+Shift+C says so on the pane. The notice's "Restart and
// resume" starts the tab's agent anew on the chosen session.
import assert from 'node:assert/strict';
import { mkdirSync, utimesSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { env, homesOutsideTmp, prepareHome, terminalText } from '../ui_fixture.mjs';

export { env };
homesOutsideTmp();

const TAB = '0a0a0a0a-0000-4000-8000-0000000000e1';
const NEWEST = 'eeeeeeee-0000-4000-8000-000000000001';
const OLDER = 'eeeeeeee-0000-4000-8000-000000000002';

function transcript(home, project, id, age, text) {
  const dir = join(home, '.claude', 'projects', project.replace(/[/\\:_.]/g, '-'));
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, 'sessions-index.json'), JSON.stringify({ version: 1, originalPath: project, entries: [] }));
  const file = join(dir, `${id}.jsonl`);
  writeFileSync(file, JSON.stringify({ type: 'user', sessionId: id, message: { role: 'user', content: text } }) + '\n');
  const t = Date.now() / 1000 - age;
  utimesSync(file, t, t);
}

export const prepare = ({ home }) => {
  const proj = join(home, 'proj');
  prepareHome(home, {
    folders: ['proj'],
    config: () => ({
      savedTabs: [{ id: TAB, title: 'proj', projectPath: proj }],
      activeTabId: TAB,
      panelDefaultOpen: true,
    }),
  });
  transcript(home, proj, NEWEST, 60, 'The newest prompt');
  transcript(home, proj, OLDER, 120, 'An older prompt about the parser');
};

const ENDED = 'The terminal of "proj" has ended, so the session was not resumed.';

export default async function ({ page, url, until, errors }) {
  // Everything the page sends: nothing may carry "/resume" into the ended terminal.
  const sent = [];
  page.on('websocket', (ws) => ws.on('framesent', (f) => sent.push(String(f.payload))));
  const resumesSent = () => sent.filter((p) => p.includes('/resume')).length;
  const text = async () => (await terminalText(page, TAB)) ?? '';

  await page.setViewportSize({ width: 1200, height: 800 });
  await page.goto(url);
  await until("the tab's agent on its newest session", async () => (await text()).includes(`ARGS:--resume ${NEWEST}`));
  const row = page.locator(`[data-section="sessions"] [data-session-id="${OLDER}"]`);
  await row.waitFor();

  // The agent ends, then the shell it leaves behind.
  await page.locator(`[data-terminal-id="${TAB}"]`).click();
  await page.keyboard.type('exit\n');
  await until('the agent gone', async () => (await text()).includes('ECHO:exit'));
  await page.keyboard.type('exit\n');
  await until('the terminal gone', async () => (await text()).includes('[Process exited]'));

  // A session clicked in the side panel.
  await row.click();
  const inPanel = page.locator('[data-failure="panel:sessions"]');
  await inPanel.waitFor();
  assert.match(await inPanel.textContent(), new RegExp(`^${ENDED.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}`));
  await inPanel.getByRole('button', { name: 'Dismiss' }).click();

  // An agent command from the keyboard, said on the pane.
  await page.locator('body').click({ position: { x: 5, y: 5 } });
  await page.keyboard.press('Control+Shift+C');
  const onPane = page.locator(`[data-failure="terminal:${TAB}"]`);
  await onPane.waitFor();
  assert.match(await onPane.textContent(), /^The terminal of "proj" has ended, so \/compact was not sent\./);
  await onPane.getByRole('button', { name: 'Dismiss' }).click();

  // A search hit for the tab's project.
  const search = page.getByTestId('session-search');
  await until('the search open', async () => {
    if ((await search.count()) === 0) await page.keyboard.press('Control+f');
    return (await search.count()) > 0;
  });
  const hit = page.locator(`[data-search-hit="${OLDER}"]`);
  await hit.waitFor();
  await hit.click();
  const inSearch = search.locator('[data-failure="search"]');
  await inSearch.waitFor();
  assert.match(await inSearch.textContent(), new RegExp(`^${ENDED.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}`));
  assert.equal(resumesSent(), 0, '"/resume" was sent to the ended terminal');
  assert.equal((await text()).includes('/resume'), false);

  // The way on: the agent starts anew on the chosen session.
  await inSearch.getByRole('button', { name: 'Restart and resume' }).click();
  await search.waitFor({ state: 'detached' });
  await until('the agent anew on the chosen session', async () => (await text()).includes(`ARGS:--resume ${OLDER}`));
  assert.equal((await text()).includes('[Process exited]'), false);
  assert.equal(resumesSent(), 0);
  assert.deepEqual(errors, []);
}
