// The settings dialog from the header's gear: the theme chosen there changes the page at once
// and the settings file on disk; a shortcut recorded in the editor works at once in place of
// the old one; the Remote tab shows what its server commands answer. With the page believing
// it runs on Windows the shell controls appear, and a shell change asks for a restart and
// writes the shell choice.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { env, prepareHome, savedConfig } from '../ui_fixture.mjs';

export { env };
const TAB = '0a0a0a0a-0000-4000-8000-00000000000a';

export const prepare = ({ home }) =>
  prepareHome(home, {
    folders: ['proj'],
    config: () => ({ theme: 'dark', savedTabs: [{ id: TAB, title: 'proj', projectPath: join(home, 'proj') }], activeTabId: TAB }),
  });

export default async function ({ page, url, home, until, errors }) {
  await page.goto(url);
  await page.getByTestId('tab-bar').waitFor();
  const theme = () => page.evaluate(() => document.documentElement.dataset.theme);
  const background = () => page.evaluate(() => getComputedStyle(document.querySelector('[data-testid="tab-bar"]').parentElement).backgroundColor);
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

  // The Remote tab: its server commands' own answer, an address or their error.
  await dialog.getByRole('tab', { name: 'Remote' }).click();
  await dialog.getByRole('switch', { name: 'Remote Access' }).click();
  await until('the server started or its error', async () =>
    (await dialog.locator('[data-remote-row="url"]').count()) > 0 || (await dialog.getByTestId('remote-error').count()) > 0,
  );
  if (await dialog.getByTestId('remote-error').count()) {
    assert.match(await dialog.getByTestId('remote-error').textContent(), /start_remote_server is not built yet/);
  }
  await until('remote access stored as on', async () => savedConfig(home)?.enableRemoteAccess === true);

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
  await dialog.getByRole('tab', { name: 'Terminal' }).click();
  const shell = dialog.getByLabel('Default Shell');
  assert.equal(await shell.inputValue(), 'powershell');
  assert.equal(await dialog.getByTestId('shell-restart-notice').count(), 0);
  assert.equal(await dialog.getByPlaceholder('e.g., Ubuntu, Ubuntu-22.04').count(), 0);
  await shell.selectOption('wsl');
  assert.equal(await dialog.getByTestId('shell-restart-notice').textContent(), 'Restart the app to apply the shell change.');
  await dialog.getByPlaceholder('e.g., Ubuntu, Ubuntu-22.04').waitFor();
  const shellFile = join(home, '.marnel', 'shell.json');
  await until('the shell choice on disk', async () => existsSync(shellFile) && JSON.parse(readFileSync(shellFile, 'utf8')).defaultShell === 'wsl');
  assert.equal(savedConfig(home).theme, 'light', "the old shell's file keeps its settings");
  assert.deepEqual(errors, []);
}
