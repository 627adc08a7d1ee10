// The session search: Ctrl+F opens it on the recent sessions, a query streams its hits into
// the list (each hit reaches the page before the search's answer) with the query marked, the
// arrows choose a hit and Enter resumes that session in the tab of its project.
import assert from 'node:assert/strict';
import { mkdirSync, utimesSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { env, homesOutsideTmp, prepareHome, terminalText } from '../ui_fixture.mjs';

export { env };
homesOutsideTmp();
const TAB = '0a0a0a0a-0000-4000-8000-00000000000a';
const OURS = 'aaaaaaaa-0000-4000-8000-000000000001';
const THEIRS = 'bbbbbbbb-0000-4000-8000-000000000002';
const OTHER = 'cccccccc-0000-4000-8000-000000000003';

function transcript(home, project, id, age, lines) {
  const dir = join(home, '.claude', 'projects', project.replace(/[/\\:_.]/g, '-'));
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, 'sessions-index.json'), JSON.stringify({ version: 1, originalPath: project, entries: [] }));
  const file = join(dir, `${id}.jsonl`);
  const text = lines
    .map(([role, content]) => JSON.stringify({ type: role, sessionId: id, message: { role, content } }))
    .join('\n');
  writeFileSync(file, text + '\n');
  const t = Date.now() / 1000 - age;
  utimesSync(file, t, t);
}

export const prepare = ({ home }) => {
  const proj = join(home, 'proj');
  prepareHome(home, {
    folders: ['proj', 'elsewhere'],
    config: () => ({ savedTabs: [{ id: TAB, title: 'proj', projectPath: proj }], activeTabId: TAB }),
  });
  transcript(home, join(home, 'elsewhere'), THEIRS, 60, [['user', 'Speed up the Parser please']]);
  transcript(home, proj, OURS, 120, [
    ['user', 'The parser crashes on empty input'],
    ['assistant', 'Fixed the parser; added a test'],
  ]);
  transcript(home, proj, OTHER, 180, [
    ['user', 'Write the release notes'],
    ['assistant', 'Done with the notes'],
  ]);
};

export default async function ({ page, url, until, errors }) {
  const sent = [];
  const received = [];
  page.on('websocket', (ws) => {
    ws.on('framesent', (f) => sent.push(JSON.parse(f.payload)));
    // Terminal output comes as binary frames; only the text frames are calls and answers.
    ws.on('framereceived', (f) => typeof f.payload === 'string' && received.push(JSON.parse(f.payload)));
  });
  await page.goto(url);
  await until('the agent in the tab', async () => ((await terminalText(page, TAB)) ?? '').includes('ARGS:'));

  await page.locator('body').click({ position: { x: 5, y: 5 } });
  // On a busy machine the first key can come before the page listens for it: press again until
  // the search is open (never while it is, so it is not closed again).
  const search = page.getByTestId('session-search');
  await until('the search open', async () => {
    if ((await search.count()) === 0) await page.keyboard.press('Control+f');
    return (await search.count()) > 0;
  });
  const hits = page.locator('[data-search-hit]');
  await until('the recent sessions', async () => (await hits.count()) === 3).catch(async (e) => {
    throw new Error(`${e.message}: ${await page.locator('body').innerText()}`);
  });
  assert.deepEqual(await hits.evaluateAll((els) => els.map((e) => e.getAttribute('data-search-hit'))), [
    THEIRS,
    OURS,
    OTHER,
  ]);

  await page.getByPlaceholder('Search sessions...').fill('parser');
  await until(
    'the hits of the query',
    async () => (await page.getByTestId('search-count').textContent()) === '2 results',
  );
  assert.deepEqual(await hits.evaluateAll((els) => els.map((e) => e.getAttribute('data-search-hit'))), [THEIRS, OURS]);
  assert.deepEqual(await page.locator('mark').allTextContents(), ['Parser', 'parser', 'parser']);
  // The hit of the active tab's project is labelled with its folder's name.
  assert.equal(await hits.nth(1).locator('[data-hit-project]').textContent(), 'proj');

  // The hits came on the search's channel, before its answer.
  const call = sent.find((m) => m.kind === 'invoke' && m.cmd === 'search_sessions' && m.args.query === 'parser');
  const channel = Number(call.args.onResult.split(':')[1]);
  const order = () =>
    received.filter(
      (m) => (m.kind === 'channel' && m.channel === channel) || (m.kind === 'answer' && m.id === call.id),
    );
  // The list may show both hits before the answer has arrived.
  await until("the search's answer", async () => order().some((m) => m.kind === 'answer'));
  assert.deepEqual(
    order().map((m) => m.kind),
    ['channel', 'channel', 'answer'],
  );

  await page.keyboard.press('ArrowDown');
  assert.equal(await hits.nth(1).getAttribute('aria-selected'), 'true');
  await page.keyboard.press('Enter');
  await until('the overlay to close', async () => (await page.getByTestId('session-search').count()) === 0);
  await until('the agent told to resume', async () =>
    ((await terminalText(page, TAB)) ?? '').includes(`ECHO:/resume ${OURS}`),
  );
  assert.deepEqual(errors, []);
}
