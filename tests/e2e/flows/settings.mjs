// The settings dialog from the header's gear: the theme chosen there changes the page at once
// and the settings file on disk; a shortcut recorded in the editor works at once in place of
// the old one, and it and the scrollback set are what the dialog and the terminal show after a
// restart; the Remote tab starts and stops the local server, shows its address, or why it
// could not start, and its copied token admits a browser client. With the page believing it
// runs on Windows the shell controls appear, and a shell change asks for a restart and writes
// the shell choice.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { connect, createServer } from 'node:net';
import { join } from 'node:path';
import { env, prepareHome, savedConfig, terminalIds, terminalText } from '../ui_fixture.mjs';

export { env };
const TAB = '0a0a0a0a-0000-4000-8000-00000000000a';

const reachable = (port) =>
  new Promise((resolve) => {
    const socket = connect(port, '127.0.0.1');
    socket.once('connect', () => (socket.destroy(), resolve(true)));
    socket.once('error', () => resolve(false));
  });

export const prepare = ({ home }) =>
  prepareHome(home, {
    folders: ['proj'],
    config: () => ({
      theme: 'dark',
      savedTabs: [{ id: TAB, title: 'proj', projectPath: join(home, 'proj') }],
      activeTabId: TAB,
    }),
  });

export default async function ({ page, url, home, until, errors }) {
  await page.goto(url);
  await page.getByTestId('tab-bar').waitFor();
  const theme = () => page.evaluate(() => document.documentElement.dataset.theme);
  const background = () =>
    page.evaluate(
      () => getComputedStyle(document.querySelector('[data-testid="tab-bar"]').parentElement).backgroundColor,
    );
  assert.equal(await theme(), 'dark');
  const darkBackground = await background();

  await page.getByRole('banner').getByRole('button', { name: 'Settings' }).click();
  const dialog = page.getByTestId('settings-dialog');
  await dialog.waitFor();
  await dialog.getByLabel('Light').check();
  await until('the light theme on the page', async () => (await theme()) === 'light');
  assert.notEqual(await background(), darkBackground);
  await until('the theme in the settings file', async () => savedConfig(home)?.theme === 'light');

  // Toggle Panel gets Ctrl+Shift+X; the panel then follows the new keys and not the old.
  await dialog.getByRole('tab', { name: 'Shortcuts' }).click();
  const row = dialog.locator('[data-shortcut="togglePanel"]');
  await row.getByRole('button', { name: 'Ctrl+B' }).click();
  await row.getByText('Press keys...').waitFor();
  await page.keyboard.press('Control+Shift+X');
  await row.getByRole('button', { name: 'Ctrl+Shift+X' }).waitFor();
  await until('the shortcut in the settings file', async () => savedConfig(home)?.shortcuts?.togglePanel?.shift);

  // The scrollback, three steps of 500 up from its default.
  await dialog.getByRole('tab', { name: 'Terminal' }).click();
  const scrollback = dialog.getByLabel(/^Scrollback Lines/);
  for (let i = 0; i < 3; i++) await scrollback.press('ArrowRight');
  await until('the scrollback in the settings file', async () => savedConfig(home)?.terminalScrollback === 2500);

  // The Remote tab. A port another program holds: the start's error shows, the switch stays
  // on without an address. Off, the automatic port, on again: the address the server chose.
  const busy = createServer(() => {});
  await new Promise((r) => busy.listen(0, '127.0.0.1', r));
  await dialog.getByRole('tab', { name: 'Remote' }).click();
  const remote = dialog.getByRole('switch', { name: 'Remote Access' });
  const portField = dialog.getByPlaceholder('0 (auto)');
  await portField.fill(String(busy.address().port));
  await until('the port stored', async () => savedConfig(home)?.remoteAccessPort === busy.address().port);
  await remote.click();
  await dialog.getByTestId('remote-error').waitFor();
  assert.match(await dialog.getByTestId('remote-error').textContent(), /^Failed to bind: /);
  assert.equal(await remote.getAttribute('aria-checked'), 'true');
  assert.equal(await dialog.locator('[data-remote-row]').count(), 0);
  await until('remote access stored as on', async () => savedConfig(home)?.enableRemoteAccess === true);
  busy.close();

  await remote.click();
  await until('remote access stored as off', async () => savedConfig(home)?.enableRemoteAccess === false);
  await portField.fill('');
  await until('the automatic port stored as 0', async () => savedConfig(home)?.remoteAccessPort === 0);
  assert.equal(await portField.inputValue(), '');
  await remote.click();
  const remoteRow = (id) => dialog.locator(`[data-remote-row="${id}"] input`);
  await remoteRow('url').waitFor();
  const address = await remoteRow('url').inputValue();
  const port = Number(/^http:\/\/127\.0\.0\.1:(\d+)$/.exec(address)?.[1]);
  assert.ok(port > 0, `the address with the chosen port: ${address}`);
  assert.match(await remoteRow('token').inputValue(), /^.{8}\.\.\..{4}$/);
  assert.match(
    await remoteRow('quick').inputValue(),
    new RegExp(`^${address.replace(/\./g, '\\.')}\\?token=.{4}\\.\\.\\.$`),
  );
  assert.equal(await dialog.getByTestId('remote-error').count(), 0);
  // Reopened, the tab asks the running server for its address.
  await dialog.getByRole('tab', { name: 'General' }).click();
  await dialog.getByRole('tab', { name: 'Remote' }).click();
  await remoteRow('url').waitFor();
  assert.equal(await remoteRow('url').inputValue(), address);
  // The whole token copied from its row admits a browser client of the server's own origin;
  // a wrong one is refused.
  assert.equal(await (await fetch(`${address}/health`)).text(), 'ok');
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(url).origin });
  const tokenRow = dialog.locator('[data-remote-row="token"]');
  await tokenRow.getByRole('button', { name: 'Copy' }).click();
  await tokenRow.getByRole('button', { name: 'Copied' }).waitFor();
  const token = await page.evaluate(() => navigator.clipboard.readText());
  assert.match(token, /^[A-Za-z0-9_-]{43}$/);
  assert.equal(await tokenRow.locator('input').inputValue(), `${token.slice(0, 8)}...${token.slice(-4)}`);
  const client = await page.context().newPage();
  await client.goto(`${address}/health`);
  const talk = (tok) =>
    client.evaluate(
      (tok) =>
        new Promise((resolve) => {
          const frames = [];
          const ws = new WebSocket(`ws://${location.host}/ws`);
          ws.onopen = () => ws.send(JSON.stringify({ type: 'Auth', token: tok }));
          ws.onmessage = (m) => {
            frames.push(JSON.parse(m.data));
            if (frames.length === 1 && frames[0].success)
              ws.send(JSON.stringify({ type: 'Invoke', request_id: 'r1', command: 'run_doctor', args: null }));
            if (frames.length === 2) ws.close();
          };
          ws.onclose = () => resolve(frames);
        }),
      tok,
    );
  assert.deepEqual(await talk(`${token}x`), [{ type: 'AuthResult', success: false, error: 'Invalid token' }]);
  assert.deepEqual(await talk(token), [
    { type: 'AuthResult', success: true },
    { type: 'InvokeResult', request_id: 'r1', result: { issues: [], status: 'ok' } },
  ]);
  await client.close();
  await remote.click();
  await until(
    'the address gone with the server',
    async () => (await dialog.locator('[data-remote-row]').count()) === 0,
  );
  await until('the port closed', async () => !(await reachable(port)));

  await page.keyboard.press('Escape');
  await until('the dialog closed', async () => (await dialog.count()) === 0);
  assert.equal(await page.getByTestId('side-panel').count(), 1);
  await page.keyboard.press('Control+b');
  assert.equal(await page.getByTestId('side-panel').count(), 1, 'the old keys no longer toggle the panel');
  await page.keyboard.press('Control+Shift+X');
  await until('the panel hidden by the new keys', async () => (await page.getByTestId('side-panel').count()) === 0);

  // On Windows: the shell and WSL controls, and the restart notice for a new shell.
  await page.addInitScript(() => Object.defineProperty(Navigator.prototype, 'platform', { get: () => 'Win32' }));
  await page.reload();
  await page.getByTestId('tab-bar').waitFor();
  await page.keyboard.press('Control+,');
  await dialog.waitFor();
  // After the restart the dialog shows what was set, and the terminal keeps that many lines.
  await dialog.getByRole('tab', { name: 'Shortcuts' }).click();
  await row.getByRole('button', { name: 'Ctrl+Shift+X' }).waitFor();
  // Read back from the settings file, which holds every flag of every record, only the row
  // changed offers its reset.
  assert.deepEqual(
    await dialog
      .locator('[data-shortcut]')
      .filter({ has: page.getByLabel('Reset to default') })
      .evaluateAll((rows) => rows.map((r) => r.getAttribute('data-shortcut'))),
    ['togglePanel'],
  );
  await dialog.getByRole('tab', { name: 'Terminal' }).click();
  assert.equal(await scrollback.inputValue(), '2500');
  await until('the terminal', async () => (await terminalIds(page)).length > 0);
  const [terminal] = await terminalIds(page);
  await page.evaluate(
    ([id, text]) => window.__marnelTest.feedTerminal(id, new TextEncoder().encode(text)),
    [terminal, Array.from({ length: 4000 }, (_, i) => `line ${i}\r\n`).join('')],
  );
  const kept = (await terminalText(page, terminal)).split('\n').length;
  assert.ok(kept > 2500 && kept < 2500 + 200, `the terminal keeps 2500 lines and its rows: ${kept}`);
  const shell = dialog.getByLabel('Default Shell');
  assert.equal(await shell.inputValue(), 'powershell');
  assert.equal(await dialog.getByTestId('shell-restart-notice').count(), 0);
  assert.equal(await dialog.getByPlaceholder('e.g., Ubuntu, Ubuntu-22.04').count(), 0);
  await shell.selectOption('wsl');
  assert.equal(
    await dialog.getByTestId('shell-restart-notice').textContent(),
    'Restart the app to apply the shell change.',
  );
  await dialog.getByPlaceholder('e.g., Ubuntu, Ubuntu-22.04').waitFor();
  const shellFile = join(home, '.marnel', 'shell.json');
  await until(
    'the shell choice on disk',
    async () => existsSync(shellFile) && JSON.parse(readFileSync(shellFile, 'utf8')).defaultShell === 'wsl',
  );
  assert.equal(savedConfig(home).theme, 'light', "the old shell's file keeps its settings");
  assert.deepEqual(errors, []);
}
