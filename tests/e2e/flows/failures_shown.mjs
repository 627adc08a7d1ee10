// A failed action says so where the user acted, never as if nothing happened: once the tab's
// terminal has ended and its input is full, what is typed into the pane says so on the pane; a
// click on a session row that cannot be resumed says why in the Sessions section; "Open in
// external editor" without an editor says why on that file of the diff viewer. Each notice goes
// with its dismiss button.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { projectRepo, TAB } from '../git_fixture.mjs';
import { env as baseEnv, terminalText } from '../ui_fixture.mjs';

// No editor the launcher knows is on this PATH.
export const env = baseEnv;
// A transcript whose name is no plain session id: it is listed, and never typed into the agent.
const ODD = 'f00d 0001';

export const prepare = ({ home }) => {
  const { proj, git } = projectRepo(home);
  writeFileSync(join(proj, 'a.txt'), 'a\n');
  git('add', '-A');
  git('commit', '-q', '-m', 'base');
  writeFileSync(join(proj, 'a.txt'), 'a\nb\n');
  const dir = join(home, '.claude', 'projects', proj.replace(/[/\\:_.]/g, '-'));
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, 'sessions-index.json'), JSON.stringify({ version: 1, originalPath: proj, entries: [] }));
  writeFileSync(
    join(dir, `${ODD}.jsonl`),
    JSON.stringify({ type: 'user', sessionId: ODD, message: { role: 'user', content: 'an earlier prompt' } }) + '\n',
  );
};

const notice = (page, place) => page.locator(`[data-failure="${place}"]`);

async function dismiss(page, place) {
  await notice(page, place).getByRole('button', { name: 'Dismiss' }).click();
  await notice(page, place).waitFor({ state: 'detached' });
}

export default async function ({ page, url, until, errors }) {
  await page.setViewportSize({ width: 1200, height: 800 });
  await page.goto(url);
  await until("the tab's agent", async () => ((await terminalText(page, TAB)) ?? '').includes('stand-in'));
  const row = page.locator(`[data-section="sessions"] [data-session-id="${ODD}"]`);
  await row.waitFor();

  // The agent ends, then the shell it leaves behind; the terminal takes no more input.
  await page.locator(`[data-terminal-id="${TAB}"]`).click();
  await page.keyboard.type('exit\n');
  await until('the agent gone', async () => ((await terminalText(page, TAB)) ?? '').includes('ECHO:exit'));
  await page.keyboard.type('exit\n');
  await until('the terminal gone', async () => ((await terminalText(page, TAB)) ?? '').includes('[Process exited]'));

  // More than the ended terminal's buffer holds: the rest reaches nobody. On a loaded machine a
  // process of the ended session may still read for a moment, so the typing goes on until a
  // write fails.
  const typed = notice(page, `terminal:${TAB}`);
  // A write queued before the refusal may still go through and clear the notice (the next action
  // that works does), so the notice is read in one look while it is there.
  const seen = async () =>
    page.evaluate(
      ({ tab, place }) => {
        const n = document.querySelector(`[data-failure="${place}"]`);
        const pane = document.querySelector(`[data-terminal-id="${tab}"]`);
        return n && { text: n.textContent, onPane: !!pane && pane.parentElement.contains(n) };
      },
      { tab: TAB, place: `terminal:${TAB}` },
    );
  let refused = null;
  await until('a write the ended terminal refused', async () => {
    refused = await seen();
    if (refused) return true;
    await page.evaluate((id) => window.__marnelTest.typeInto(id, 'x'.repeat(256 * 1024)), TAB);
    refused = await seen();
    return !!refused;
  });
  assert.match(refused.text, /^What was typed did not reach the terminal: .+/);
  assert.ok(refused.onPane, 'the notice is not on the pane');
  // Writes sent before the first refusal came back are refused after it and show the notice
  // again: it is dismissed until none is left to bring it back.
  await until('the notice dismissed', async () => {
    if (!(await typed.isVisible())) return true;
    await typed
      .getByRole('button', { name: 'Dismiss' })
      .click({ timeout: 5000 })
      .catch(() => {});
    return !(await typed.isVisible());
  });

  await row.click();
  const resume = notice(page, 'panel:sessions');
  await resume.waitFor();
  assert.equal(await resume.textContent(), `Could not resume the session: "${ODD}" is not a session id`);
  await dismiss(page, 'panel:sessions');

  await page.getByRole('button', { name: 'Git', exact: true }).click();
  await page.locator('[data-section="git-changes"] button[aria-expanded]').click();
  await page.getByRole('button', { name: 'Diff', exact: true }).click();
  const file = page.locator('[data-file-path="a.txt"]');
  await file.getByRole('button', { name: 'Open in external editor' }).click();
  const editor = file.locator('[data-failure="panel:diff:a.txt"]');
  await editor.waitFor();
  assert.match(await editor.textContent(), /^Editor not found\. Tried: /);
  await dismiss(page, 'panel:diff:a.txt');
  assert.deepEqual(errors, []);
}
