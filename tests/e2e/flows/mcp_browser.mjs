// The MCP browser against the registry stand-in: open it from the panel's MCP section, search,
// install an npm entry with an environment value into the project, see it listed, remove it.
// Escape closes the install dialog alone (the browser keeps its search); the dialogs' main
// buttons read at 4.5:1 or more in both themes.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { assertReadable, env, prepareHome, startRegistry } from '../ui_fixture.mjs';

export { env };
const TAB = '0a0a0a0a-0000-4000-8000-0000000000c1';
let registryLog = '';

export const prepare = async ({ home, root }) => {
  const proj = join(home, 'proj');
  prepareHome(home, {
    folders: ['proj'],
    config: () => ({
      savedTabs: [{ id: TAB, title: 'proj', projectPath: proj }],
      activeTabId: TAB,
      expandedSections: ['sessions', 'dirs', 'mcp'],
    }),
  });
  registryLog = join(root, 'registry.log');
  const registry = await startRegistry(registryLog);
  return { hostArgs: ['--mcp-registry', registry.base], stop: registry.stop };
};

const mcpFile = (home) => join(home, 'proj', '.mcp.json');
const requests = () =>
  existsSync(registryLog)
    ? readFileSync(registryLog, 'utf8')
        .split('\n')
        .filter((l) => l.startsWith('GET '))
    : [];

export default async function ({ page, url, home, until, errors }) {
  await page.goto(url);
  const section = page.locator('[data-section="mcp"]');
  await section.waitFor();
  await section.getByRole('button', { name: 'Settings' }).click();

  const view = page.locator('[data-view="mcp"]');
  await view.getByText('MCP Servers').waitFor();
  await view.getByText('No servers connected').waitFor();
  const entries = view.locator('[data-registry-entry]');
  await until('the registry listing', async () => (await entries.count()) === 4);

  await view.getByPlaceholder('Search servers...').fill('weather');
  await until('the search hit', async () => (await entries.count()) === 1);
  assert.deepEqual(requests(), [
    'GET /v0.1/servers?limit=50&version=latest HTTP/1.1',
    'GET /v0.1/servers?search=weather&limit=50&version=latest HTTP/1.1',
  ]);

  const row = view.locator('[data-registry-entry="io.example.weather/forecast"]');
  await row.hover();
  await row.getByRole('button', { name: 'Install forecast' }).click();
  const dialog = page.getByRole('dialog', { name: 'Install forecast' });
  await dialog.waitFor();
  await assertReadable(assert, dialog.getByRole('button', { name: 'Install' }), 'Install');
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
  assert.equal(await view.getByPlaceholder('Search servers...').inputValue(), 'weather', 'Escape left the browser');
  await row.hover();
  await row.getByRole('button', { name: 'Install forecast' }).click();
  await dialog.waitFor();
  assert.equal(
    await dialog.getByRole('radio', { name: /Global/ }).isChecked(),
    true,
    'an entry with a secret starts on the global scope',
  );
  await dialog.getByRole('radio', { name: /Project/ }).check();
  await dialog.getByRole('note').waitFor();
  await dialog.getByPlaceholder('***').fill('k-123');
  await dialog.getByPlaceholder('WEATHER_REGION').fill('eu');
  await dialog.getByRole('button', { name: 'Install' }).click();
  await page.getByRole('dialog', { name: 'Installed!' }).waitFor();
  await page.getByText('Successfully installed forecast').waitFor();
  await assertReadable(assert, page.getByRole('button', { name: 'Restart Claude' }), 'Restart Claude');

  const written = JSON.parse(readFileSync(mcpFile(home), 'utf8'));
  assert.deepEqual(written, {
    mcpServers: {
      forecast: {
        command: 'npx',
        args: ['-y', '@example/weather-mcp@latest', 'metric'],
        env: { WEATHER_API_KEY: 'k-123', WEATHER_REGION: 'eu' },
      },
    },
  });
  await page.getByRole('button', { name: 'Later' }).click();

  const listed = view.locator('[data-section="mcp-configured"] [data-server="forecast"]');
  await listed.waitFor();
  assert.equal(await listed.locator('[data-dot]').getAttribute('title'), 'Project');
  await row.getByText('Installed').waitFor();

  await listed.hover();
  await listed.getByRole('button', { name: 'Remove forecast' }).click();
  const confirm = page.getByRole('dialog', { name: 'Remove MCP Server' });
  await assertReadable(assert, confirm.getByRole('button', { name: 'Remove' }), 'Remove');
  await confirm.getByRole('button', { name: 'Remove' }).click();
  await listed.waitFor({ state: 'detached' });
  await view.getByText('No servers connected').waitFor();
  assert.deepEqual(JSON.parse(readFileSync(mcpFile(home), 'utf8')), { mcpServers: {} });

  // Back to the section list, which lists what the files hold.
  await view.getByRole('button', { name: 'Back' }).click();
  await section.getByText('No servers').waitFor();
  assert.deepEqual(errors, []);
}
