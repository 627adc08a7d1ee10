// Every setting that reaches a running terminal pane, changed in the settings dialog while the
// agent and a shell pane run beside each other: after each change both panes still run the same
// programs (their process ids, read through the programs themselves, are those from before;
// nothing was killed or started again), what they printed is still on screen, and the keyboard is
// still on the control that was changed, never on a terminal beneath the dialog. A new
// scrollback holds in the running emulator at once; a shell chosen now is the one a terminal
// opened later starts with.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { env, invokes, prepareHome, terminalIds, terminalText } from '../ui_fixture.mjs';

export { env };
const TAB = '0a0a0a0a-0000-4000-8000-0000000000d1';

export const prepare = ({ home }) =>
  prepareHome(home, {
    folders: ['proj'],
    config: () => ({
      theme: 'dark',
      savedTabs: [{ id: TAB, title: 'proj', projectPath: join(home, 'proj') }],
      activeTabId: TAB,
    }),
  });

// The settings tab holding the control, the platform the dialog shows it on (null: every one),
// how the user changes it, and what the dialog shows once it took the change.
const CHANGES = [
  {
    name: 'scrollback',
    tab: 'Terminal',
    change: (d) => d.getByLabel(/^Scrollback Lines/).press('ArrowRight'),
    taken: async (d) => (await d.getByLabel(/^Scrollback Lines/).inputValue()) === '1500',
  },
  {
    name: 'font size',
    tab: 'Terminal',
    change: (d) => d.getByLabel(/^Font Size/).press('ArrowRight'),
    taken: async (d) => (await d.getByLabel(/^Font Size/).inputValue()) === '15',
  },
  {
    name: 'font family',
    tab: 'Terminal',
    change: (d) => d.getByLabel('Font Family').selectOption({ label: 'Fira Code' }),
    taken: async (d) => (await d.getByLabel('Font Family').inputValue()).startsWith('"Fira Code"'),
  },
  {
    name: 'theme',
    tab: 'General',
    change: (d) => d.getByLabel('Light').check(),
    taken: (d) => d.getByLabel('Light').isChecked(),
  },
  {
    name: 'agent teams',
    tab: 'General',
    change: (d) => d.getByRole('switch', { name: 'Agent Teams' }).click(),
    taken: async (d) => (await d.getByRole('switch', { name: 'Agent Teams' }).getAttribute('aria-checked')) === 'true',
  },
  {
    name: 'window vibrancy',
    tab: 'General',
    platform: 'MacIntel',
    change: (d) => d.getByRole('switch', { name: 'Window Vibrancy' }).click(),
    taken: async (d) =>
      (await d.getByRole('switch', { name: 'Window Vibrancy' }).getAttribute('aria-checked')) === 'true',
  },
  {
    name: 'default shell',
    tab: 'Terminal',
    platform: 'Win32',
    change: (d) => d.getByLabel('Default Shell').selectOption('wsl'),
    taken: async (d) => (await d.getByLabel('Default Shell').inputValue()) === 'wsl',
  },
  {
    name: 'WSL distribution',
    tab: 'Terminal',
    platform: 'Win32',
    change: (d) => d.getByPlaceholder('e.g., Ubuntu, Ubuntu-22.04').fill('Debian'),
    taken: async (d) => (await d.getByPlaceholder('e.g., Ubuntu, Ubuntu-22.04').inputValue()) === 'Debian',
  },
];

export default async function ({ page, url, control, until, errors }) {
  // The platform the page believes it runs on, switched by the flow: the dialog shows the
  // vibrancy switch on macOS only and the shell controls on Windows only.
  await page.addInitScript(() => {
    const real = Object.getOwnPropertyDescriptor(Navigator.prototype, 'platform').get;
    Object.defineProperty(Navigator.prototype, 'platform', {
      get() {
        return window.__flowPlatform ?? real.call(this);
      },
    });
  });
  await page.goto(url);
  const text = async (id) => (await terminalText(page, id)) ?? '';
  await until("the agent's prompt", async () => /^> ?$/m.test(await text(TAB)));
  await page.getByTitle('Add terminal').first().click();
  const shell = await until('the shell pane', async () => (await terminalIds(page)).find((i) => i !== TAB));
  await until("the shell's prompt", async () => /\$ ?$/m.test(await text(shell)));

  // The process id of what runs in a pane, from the program itself: the agent stand-in answers
  // "pid MARK", the shell echoes its own $$. Each question has a mark of its own.
  let asked = 0;
  const pidIn = async (id) => {
    const mark = `pidmark${++asked}`;
    await page.evaluate(
      ([i, line]) => window.__marnelTest.typeInto(i, `${line}\r`),
      [id, id === TAB ? `pid ${mark}` : `echo ${mark}:$$`],
    );
    const pattern = new RegExp(`^${mark}:(\\d+)$`, 'm');
    return Number((await until(`the process id in ${id}`, async () => pattern.exec(await text(id))))[1]);
  };
  const pids = async () => ({ agent: await pidIn(TAB), shell: await pidIn(shell) });
  const before = await pids();
  assert.notEqual(before.agent, before.shell);
  await page.evaluate(([i]) => window.__marnelTest.typeInto(i, 'echo printed before\r'), [shell]);
  await until('what the shell printed', async () => /^printed before$/m.test(await text(shell)));
  const spawns = async () => (await invokes(control, 'pty_spawn')).length;
  assert.equal(await spawns(), 2);

  await page.getByRole('banner').getByRole('button', { name: 'Settings' }).click();
  const dialog = page.getByTestId('settings-dialog');
  await dialog.waitFor();
  for (const c of CHANGES) {
    await page.evaluate((p) => (window.__flowPlatform = p ?? undefined), c.platform ?? null);
    // The dialog draws its tab afresh when it is selected, with the controls of the platform.
    await dialog.getByRole('tab', { name: c.tab === 'General' ? 'Display' : 'General' }).click();
    await dialog.getByRole('tab', { name: c.tab }).click();
    await c.change(dialog);
    await until(`the dialog taking the ${c.name}`, () => c.taken(dialog));
    assert.equal(
      await dialog.evaluate((d) => d.contains(document.activeElement)),
      true,
      `the keyboard left the dialog after the ${c.name} changed`,
    );
    assert.deepEqual(await pids(), before, `the programs in the panes after the ${c.name} changed`);
    assert.match(await text(shell), /^printed before$/m, `the shell's screen after the ${c.name} changed`);
  }
  assert.equal(await spawns(), 2, 'a terminal was started again');
  assert.deepEqual(await invokes(control, 'pty_kill'), [], 'a terminal was killed');
  // The running emulator keeps the 1500 lines set above.
  await page.evaluate(
    ([id, lines]) => window.__marnelTest.feedTerminal(id, new TextEncoder().encode(lines)),
    [shell, Array.from({ length: 3000 }, (_, i) => `line ${i}\r\n`).join('')],
  );
  const kept = (await text(shell)).split('\n').length;
  assert.ok(kept > 1500 && kept < 1500 + 200, `the shell pane keeps 1500 lines and its rows: ${kept}`);

  // A terminal opened now starts with the shell chosen; the running ones keep theirs.
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
  await page.getByTitle('Add terminal').first().click();
  await until('the third terminal started', async () => (await spawns()) === 3);
  assert.equal((await invokes(control, 'pty_spawn'))[2].detail.defaultShell, 'wsl');
  assert.deepEqual(await pids(), before);
  assert.deepEqual(errors, []);
}
