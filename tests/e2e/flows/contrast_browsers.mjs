// Every control and text of the MCP and skills browsers and their dialogs reads at 4.5:1 or more
// in both themes: the configured servers and the registry's listing and search (rows hovered for
// their Install buttons), the install dialog with its scopes and environment fields, "Installed!",
// an install that failed, and the removal's confirmation; the installed skills and the catalogue's
// listing, a skill's install dialog, "Installed!", a failed install, and the confirmation of a
// skill's deletion. Each walk removes what it installed.
import assert from 'node:assert/strict';
import { chmodSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { contrastAudit, inBothThemes } from '../contrast.mjs';
import { env as uiEnv, prepareHome, standIn, startRegistry } from '../ui_fixture.mjs';

const SRC = process.env.MARNEL_SRC ?? join(import.meta.dirname, '../../..');
const SKILLS = join(SRC, 'tests/standins/skills');
export const env = { ...uiEnv, NPX_WRITES_SKILL: '1' };
const TAB = '0a0a0a0a-0000-4000-8000-0000000c0201';
const BROKEN = '0a0a0a0a-0000-4000-8000-0000000c0202';

export const prepare = async ({ home, root }) => {
  const proj = join(home, 'proj');
  const broken = join(home, 'broken');
  prepareHome(home, {
    folders: ['proj', 'broken'],
    config: () => ({
      savedTabs: [
        { id: TAB, title: 'proj', projectPath: proj },
        { id: BROKEN, title: 'broken', projectPath: broken },
      ],
      activeTabId: TAB,
      panelDefaultOpen: true,
      expandedSections: ['skills', 'mcp'],
    }),
  });
  mkdirSync(join(home, '.claude', 'skills', 'review'), { recursive: true });
  writeFileSync(
    join(home, '.claude', 'skills', 'review', 'SKILL.md'),
    '---\nname: Review\ndescription: Checks code\n---\n',
  );
  writeFileSync(
    join(home, '.claude.json'),
    JSON.stringify({ mcpServers: { docs: { command: 'npx', args: ['-y', 'docs-mcp'] } } }),
  );
  // The other project's .mcp.json does not parse, and installing a skill there fails.
  writeFileSync(join(broken, '.mcp.json'), '{ "mcpServers": ');
  const bin = join(root, 'bin');
  mkdirSync(bin);
  writeFileSync(
    join(bin, 'npx'),
    `#!/bin/sh\ncase "$MARNEL_SKILLS_DIR" in */broken) echo "could not reach the catalogue" >&2; exit 1;; esac\nexec ${join(SKILLS, 'npx')} "$@"\n`,
  );
  chmodSync(join(bin, 'npx'), 0o755);
  env.PATH = `${bin}:${uiEnv.PATH}`;
  env.NPX_LOG = join(root, 'npx.log');
  const registry = await startRegistry(join(root, 'registry.log'));
  const catalogue = await standIn([join(SKILLS, 'catalogue.py'), join(root, 'catalogue.log'), '--watch-stdin']);
  return {
    hostArgs: ['--mcp-registry', registry.base, '--catalogue-base', catalogue.base],
    stop: async () => {
      await registry.stop();
      await catalogue.stop();
    },
  };
};

export default async function (h) {
  const { page, until, errors } = h;
  const audit = contrastAudit(page);
  const panel = page.getByTestId('side-panel');
  const dialog = page.getByRole('dialog');
  const openBrowser = async (section, view) => {
    await panel.locator(`[data-section="${section}"]`).getByRole('button', { name: 'Settings' }).click();
    await page.locator(`[data-view="${view}"]`).waitFor();
    return page.locator(`[data-view="${view}"]`);
  };

  await inBothThemes(h, async () => {
    await page.locator(`[data-tab-id="${TAB}"]`).click();
    await panel.waitFor();
    // The MCP browser: what is configured, the registry's listing, then a search.
    let mcp = await openBrowser('mcp', 'mcp');
    await mcp.locator('[data-server="docs"]').waitFor();
    await until('the registry listing', async () => (await mcp.locator('[data-registry-entry]').count()) === 4);
    await audit.check('MCP browser');
    await audit.focusRings('MCP browser');
    await mcp.getByPlaceholder('Search servers...').fill('weather');
    await until('the search hit', async () => (await mcp.locator('[data-registry-entry]').count()) === 1);
    await audit.check('MCP browser, a search');

    const row = mcp.locator('[data-registry-entry="io.example.weather/forecast"]');
    await row.hover();
    await row.getByRole('button', { name: 'Install forecast' }).click();
    await dialog.waitFor();
    await audit.check('MCP install dialog');
    await dialog.getByRole('radio', { name: /Project/ }).check();
    await dialog.getByPlaceholder('***').fill('k-123');
    await dialog.getByPlaceholder('WEATHER_REGION').fill('eu');
    await audit.check('MCP install dialog, project scope, values typed');
    await audit.focusRings('MCP install dialog, project scope, values typed');
    await dialog.getByRole('button', { name: 'Install', exact: true }).click();
    await page.getByRole('dialog', { name: 'Installed!' }).waitFor();
    await audit.check('MCP install dialog, installed');
    await dialog.getByRole('button', { name: 'Later' }).click();
    const listed = mcp.locator('[data-section="mcp-configured"] [data-server="forecast"]');
    await listed.hover();
    await listed.getByRole('button', { name: 'Remove forecast' }).click();
    await dialog.waitFor();
    await audit.check('MCP removal confirmation');
    await audit.focusRings('MCP removal confirmation');
    await dialog.getByRole('button', { name: 'Remove', exact: true }).click();
    await listed.waitFor({ state: 'detached' });
    await mcp.getByRole('button', { name: 'Back' }).click();

    // The skills browser: installed skills, the catalogue, an install, and the deletion.
    let skills = await openBrowser('skills', 'skills');
    const entry = skills.locator('[data-skill-id="pdf-tools"]');
    await entry.waitFor();
    await audit.check('skills browser');
    await audit.focusRings('skills browser');
    await entry.hover();
    await entry.getByText('Install', { exact: true }).click();
    await dialog.getByText('15.3K installs').waitFor();
    await audit.check('skill install dialog');
    await audit.focusRings('skill install dialog');
    await dialog.getByRole('button', { name: 'Install', exact: true }).click();
    await page.getByRole('dialog', { name: 'Installed!' }).waitFor();
    await audit.check('skill install dialog, installed');
    await dialog.getByRole('button', { name: 'Later' }).click();
    await skills.getByText('Installed (2)').waitFor();
    await audit.check('skills browser, one installed');
    await skills.getByRole('button', { name: 'Back' }).click();
    const installed = panel.locator('[data-section="skills"] li', { hasText: 'pdf-tools' });
    await installed.hover();
    await installed.getByRole('button').click();
    await dialog.waitFor();
    await audit.check('skill deletion confirmation');
    await audit.focusRings('skill deletion confirmation');
    await dialog.getByRole('button', { name: 'Delete', exact: true }).click();
    await installed.waitFor({ state: 'detached' });

    // The other project: both installs fail there.
    await page.locator(`[data-tab-id="${BROKEN}"]`).click();
    mcp = await openBrowser('mcp', 'mcp');
    await mcp.getByPlaceholder('Search servers...').fill('weather');
    await until('the search hit', async () => (await mcp.locator('[data-registry-entry]').count()) === 1);
    await row.hover();
    await row.getByRole('button', { name: 'Install forecast' }).click();
    await dialog.getByRole('radio', { name: /Project/ }).check();
    await dialog.getByRole('button', { name: 'Install', exact: true }).click();
    await dialog.getByRole('alert').waitFor();
    await audit.check('MCP install dialog, failed');
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    await mcp.getByRole('button', { name: 'Back' }).click();
    skills = await openBrowser('skills', 'skills');
    await entry.hover();
    await entry.getByText('Install', { exact: true }).click();
    await dialog.getByRole('radio', { name: /Project/ }).check();
    await dialog.getByRole('button', { name: 'Install', exact: true }).click();
    await dialog.getByRole('alert').waitFor();
    await audit.check('skill install dialog, failed');
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    await skills.getByRole('button', { name: 'Back' }).click();
  });
  audit.assertNone(assert);
  assert.deepEqual(errors, []);
}
