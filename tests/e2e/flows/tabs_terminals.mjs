// A folder opened from the start screen becomes a tab running the agent (stand-in) and is saved;
// a window resize reaches the terminal once; a shell split runs commands; Ctrl+B toggles the
// panel except in a text field; the tab comes back after a restart; closing it leaves "New".
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { env, invokes, prepareHome, savedConfig, tabs, terminalIds, terminalText } from '../ui_fixture.mjs';

export { env };
export const prepare = ({ home }) => prepareHome(home, { folders: ['proj'] });

export default async function ({ page, url, home, control, until, errors, restart }) {
  const proj = join(home, 'proj');
  await page.setViewportSize({ width: 1200, height: 800 });
  await page.goto(url);
  await page.getByText('Select a folder to start').waitFor();
  assert.deepEqual(
    (await tabs(page)).map((t) => t.title),
    ['New'],
  );

  await control('script', { service: 'dialog.open', answers: [{ value: proj }] });
  await page.getByRole('button', { name: 'Open Folder' }).click();
  await until('the project tab', async () => (await tabs(page)).some((t) => t.title === 'proj' && t.active));
  const [tab] = await tabs(page);
  assert.equal((await tabs(page)).length, 1, 'the empty tab took the folder');
  const prompt = await until('the agent prompt', async () => {
    const t = await terminalText(page, tab.id);
    return t && t.includes('stand-in') && /^> ?$/m.test(t) ? t : null;
  });
  assert.match(prompt, new RegExp(`Claude stand-in in ${proj}`));
  await page.getByTestId('terminal-loading').waitFor({ state: 'detached' });
  await until('the tab saved', async () =>
    savedConfig(home)?.savedTabs?.some((s) => s.id === tab.id && s.projectPath === proj && s.title === 'proj'),
  );

  // Two seconds of resizing: one pty_resize, half a second after the last change.
  // On a loaded machine a step can take longer than the debounce itself; then the sizes seen
  // before the pause rightly went out too, and only the last one is checked.
  const before = (await invokes(control, 'pty_resize')).length;
  let longestGap = 0;
  let last = Date.now();
  for (let i = 0; i < 20; i++) {
    await page.setViewportSize({ width: 1000 + i * 10, height: 700 + i * 5 });
    await page.waitForTimeout(100);
    const now = Date.now();
    longestGap = Math.max(longestGap, now - last);
    last = now;
  }
  // The debounced resize comes when it comes; a second one would come within the debounce after it.
  await until('the resize after the pause', async () => (await invokes(control, 'pty_resize')).length > before);
  await page.waitForTimeout(700);
  const resizes = (await invokes(control, 'pty_resize')).slice(before);
  if (longestGap < 450) assert.equal(resizes.length, 1, `resizes: ${JSON.stringify(resizes)}`);
  assert.ok(resizes.length >= 1, 'no pty_resize after the window was resized');
  assert.equal(resizes[resizes.length - 1].detail.id, tab.id);

  // A shell pane beside the agent.
  await page.getByTitle('Add terminal').first().click();
  const split = await until('the split terminal', async () =>
    (await terminalIds(page)).find((i) => i.startsWith(`${tab.id}-`)),
  );
  await page.locator(`[data-terminal-id="${split}"]`).click();
  await until('the shell prompt', async () => /\$ ?$/m.test((await terminalText(page, split)) ?? ''));
  await page.keyboard.type('echo hi');
  await page.keyboard.press('Enter');
  await until('hi from the shell', async () => /^hi$/m.test((await terminalText(page, split)) ?? ''));
  assert.ok((await terminalText(page, tab.id)).includes('stand-in'), 'the agent terminal kept running');

  // Ctrl+B toggles the side panel, but not while typing in a field.
  await page.getByTestId('side-panel').waitFor();
  await page.keyboard.press('Control+b');
  await page.getByTestId('panel-strip').waitFor();
  await page.keyboard.press('Control+b');
  await page.getByTestId('side-panel').waitFor();
  await page.locator(`[data-tab-id="${tab.id}"]`).dblclick();
  const name = page.getByLabel('Tab name');
  await name.waitFor();
  await name.press('Control+b');
  await page.waitForTimeout(200);
  assert.equal(await page.getByTestId('side-panel').count(), 1, 'Ctrl+B in a text field left the panel');
  await name.press('Escape');

  // After a restart the tab is back, with its terminal.
  const again = await restart();
  await page.goto(again);
  await until('the restored tab', async () =>
    (await tabs(page)).some((t) => t.id === tab.id && t.title === 'proj' && t.active),
  );
  await until('the agent again', async () => ((await terminalText(page, tab.id)) ?? '').includes('stand-in'));

  // Closing the last tab leaves one empty tab.
  const t = page.locator(`[data-tab-id="${tab.id}"]`);
  await t.hover();
  await t.getByLabel('Close tab').click();
  await until('the empty tab', async () => {
    const now = await tabs(page);
    return now.length === 1 && now[0].title === 'New' && now[0].id !== tab.id;
  });
  await page.getByText('Select a folder to start').waitFor();
  assert.deepEqual(errors, []);
}
