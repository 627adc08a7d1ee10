// Skills in the side panel: the fixture HOME's global and project skills are listed; the skills
// browser lists the catalogue stand-in's popular skills and searches it; an install into the
// project runs the stand-in npx in the project folder and the new skill joins the list.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { env as uiEnv, prepareHome } from '../ui_fixture.mjs';

const SKILLS_STANDINS = join(process.env.MARNEL_SRC ?? join(import.meta.dirname, '../../..'), 'tests/standins/skills');
export const env = { ...uiEnv, PATH: `${SKILLS_STANDINS}:${uiEnv.PATH}`, NPX_WRITES_SKILL: '1' };
const TAB = '0a0a0a0a-0000-4000-8000-0000000005c1';
let catalogue = null;

function skill(dir, text) {
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, 'SKILL.md'), text);
}

export const prepare = async ({ home, root }) => {
  const proj = join(home, 'proj');
  prepareHome(home, {
    folders: ['proj'],
    config: () => ({ savedTabs: [{ id: TAB, title: 'proj', projectPath: proj }], activeTabId: TAB }),
  });
  skill(join(home, '.claude', 'skills', 'review'), '---\nname: Review\ndescription: Checks code\n---\n');
  skill(join(proj, '.claude', 'skills', 'deploy'), '# no front matter\n');
  env.NPX_LOG = join(root, 'npx.log');
  writeFileSync(env.NPX_LOG, '');
  const log = join(root, 'catalogue.log');
  const child = spawn('/usr/bin/python3', [join(SKILLS_STANDINS, 'catalogue.py'), log, '--watch-stdin'], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const base = await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).once('line', resolve);
    child.once('exit', (code) => reject(new Error(`the catalogue stand-in ended (${code})`)));
  });
  catalogue = { child, base, log, proj };
};
export const hostArgs = () => ['--catalogue-base', catalogue.base];

const requests = () => readFileSync(catalogue.log, 'utf8').split('\n').filter(Boolean);

export default async function ({ page, url, until, errors }) {
  try {
    await page.goto(url);
    const section = page.locator('[data-section="skills"]');
    const header = section.locator('button[aria-expanded]');
    await header.waitFor();
    if ((await header.getAttribute('aria-expanded')) !== 'true') await header.click();
    await section.getByText('Review', { exact: true }).waitFor();
    await section.getByText('deploy', { exact: true }).waitFor();
    assert.deepEqual(
      await section.locator('[data-dot]').evaluateAll((els) => els.map((e) => e.getAttribute('data-dot'))),
      ['blue', 'purple'],
    );

    await section.getByTitle('Settings').click();
    const view = page.locator('[data-view="skills"]');
    await view.getByText('Installed (2)').waitFor();
    const row = view.locator('[data-skill-id="pdf-tools"]');
    await row.waitFor();
    assert.match(await row.innerText(), /PDF Tools[\s\S]*\(15\.3K\)[\s\S]*acme\/agent-skills/);
    assert.match(await view.locator('[data-skill-id="code-review"]').innerText(), /\(950\)/);
    assert.deepEqual(requests(), ['/?_rsc=1']);

    const field = view.getByPlaceholder('Search skills (2+ chars)...');
    await field.fill('web');
    await view.locator('[data-skill-id="web-design"]').waitFor();
    await until('one search request', async () => requests().length === 2);
    assert.equal(requests()[1], '/api/search?q=web&limit=100');
    assert.equal(await view.locator('[data-skill-id="pdf-tools"]').count(), 0);
    await view.getByLabel('Clear search').click();
    await row.waitFor();

    await row.hover();
    await row.getByText('Install').click();
    const dialog = page.getByRole('dialog', { name: 'Install PDF Tools' });
    await dialog.getByText('15.3K installs').waitFor();
    await dialog.getByRole('button', { name: 'Install' }).click();
    await page.getByRole('dialog', { name: 'Installed!' }).waitFor();
    const runs = readFileSync(env.NPX_LOG, 'utf8')
      .split('\n')
      .filter(Boolean)
      .map((l) => JSON.parse(l));
    assert.deepEqual(runs, [
      {
        cwd: catalogue.proj,
        args: [
          'skills',
          'add',
          'https://github.com/acme/agent-skills',
          '--skill',
          'pdf-tools',
          '-a',
          'claude-code',
          '-y',
        ],
      },
    ]);
    await page.getByRole('button', { name: 'Later' }).click();
    await view.getByText('Installed (3)').waitFor();
    await row.getByText('Installed', { exact: true }).waitFor();
    assert.equal(requests().length, 2, 'the listing is not fetched again');
    assert.deepEqual(errors, []);
  } finally {
    catalogue?.child.kill();
  }
}
