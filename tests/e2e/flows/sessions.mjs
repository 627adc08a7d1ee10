// The project's sessions: at start the tab resumes the newest one; the side panel lists five
// with "▼ 2 more...", unfolds the rest, and a click resumes that session in the agent.
import assert from 'node:assert/strict';
import { mkdirSync, utimesSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { env, prepareHome, terminalText } from '../ui_fixture.mjs';

export { env };
const TAB = '0a0a0a0a-0000-4000-8000-00000000000a';

export const prepare = ({ home }) => {
  const proj = join(home, 'proj');
  prepareHome(home, {
    folders: ['proj'],
    config: () => ({ savedTabs: [{ id: TAB, title: 'proj', projectPath: proj }], activeTabId: TAB }),
  });
  const dir = join(home, '.claude', 'projects', proj.replace(/[/\\:_.]/g, '-'));
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, 'sessions-index.json'), JSON.stringify({ version: 1, originalPath: proj, entries: [] }));
  const now = Date.now() / 1000;
  for (let i = 0; i < 7; i++) {
    const id = `5e55${i}000-0000-4000-8000-00000000000${i}`;
    const line = { type: 'user', sessionId: id, message: { role: 'user', content: `Prompt number ${i}` } };
    const file = join(dir, `${id}.jsonl`);
    writeFileSync(file, JSON.stringify(line) + '\n');
    utimesSync(file, now - i * 3600, now - i * 3600);
  }
};

const sid = (i) => `5e55${i}000-0000-4000-8000-00000000000${i}`;

export default async function ({ page, url, until, errors }) {
  await page.goto(url);
  await until('the agent resuming the newest session', async () =>
    ((await terminalText(page, TAB)) ?? '').includes(`ARGS:--resume ${sid(0)}`),
  );

  const rows = page.locator('[data-section="sessions"] [data-session-id]');
  await until('five sessions', async () => (await rows.count()) === 5);
  assert.deepEqual(
    await rows.evaluateAll((els) => els.map((e) => e.getAttribute('data-session-id'))),
    [0, 1, 2, 3, 4].map(sid),
  );
  await page.getByText('▼ 2 more...').click();
  assert.equal(await rows.count(), 7);
  await page.getByText('▲ Show less').waitFor();

  await rows.nth(5).click();
  await until('the agent told to resume', async () =>
    ((await terminalText(page, TAB)) ?? '').includes(`ECHO:/resume ${sid(5)}`),
  );
  assert.deepEqual(errors, []);
}
