// Agents, permissions and additional directories in the side panel from a fixture HOME: the
// user's and the project's agents with their scope dots, the merged permission rules, a folder
// added through the folder dialog (written to settings.local.json, the agent restarted) and
// removed again, and a settings.local.json that does not parse left as it is, with the reason shown.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { env, invokes, prepareHome } from '../ui_fixture.mjs';

export { env };
const TAB = '0a0a0a0a-0000-4000-8000-0000000a9e57';

const put = (file, text) => {
  mkdirSync(join(file, '..'), { recursive: true });
  writeFileSync(file, text);
};

export const prepare = ({ home }) => {
  const proj = join(home, 'proj');
  prepareHome(home, {
    folders: ['proj', 'shared-lib'],
    config: () => ({ savedTabs: [{ id: TAB, title: 'proj', projectPath: proj }], activeTabId: TAB }),
  });
  put(join(home, '.claude', 'agents', 'reviewer.md'), '---\nname: Reviewer\ndescription: Reviews code\n---\n');
  put(join(home, '.claude', 'agents', 'planner', 'AGENT.md'), 'no front matter\n');
  put(join(proj, '.claude', 'agents', 'deployer.md'), "---\nname: 'Deployer'\n---\n");
  put(
    join(home, '.claude', 'settings.json'),
    JSON.stringify({ permissions: { allow: ['Bash(git:*)'], deny: ['WebFetch'] } }),
  );
  put(
    join(proj, '.claude', 'settings.local.json'),
    JSON.stringify({ permissions: { allow: ['Read'] }, enabledPlugins: { 'x@m': true } }),
  );
};

const rowsOf = (section) =>
  section
    .locator('li')
    .evaluateAll((els) =>
      els.map((e) => `${e.querySelector('[data-dot]')?.getAttribute('data-dot')} ${e.textContent}`),
    );

async function open(section) {
  const header = section.locator('button[aria-expanded]');
  await header.waitFor();
  if ((await header.getAttribute('aria-expanded')) !== 'true') await header.click();
}

export default async function ({ page, url, home, control, until, errors }) {
  const proj = join(home, 'proj');
  const localFile = join(proj, '.claude', 'settings.local.json');
  await page.goto(url);

  const agents = page.locator('[data-section="agents"]');
  await open(agents);
  await until('three agents', async () => (await agents.locator('li').count()) === 3);
  assert.deepEqual((await rowsOf(agents)).sort(), ['blue Reviewer', 'blue planner', 'purple Deployer']);

  const permissions = page.locator('[data-section="permissions"]');
  await open(permissions);
  await until('three rules', async () => (await permissions.locator('li').count()) === 3);
  assert.deepEqual(await rowsOf(permissions), ['green Bash(git:*)', 'green Read', 'red WebFetch']);

  // Add: the folder dialog's choice goes into the project's settings.local.json, beside its keys.
  const dirs = page.locator('[data-section="dirs"]');
  const lib = join(home, 'shared-lib');
  const spawns = async () => (await invokes(control, 'pty_spawn')).filter((e) => e.detail?.id === TAB).length;
  await until('the agent started', async () => (await spawns()) > 0);
  const started = await spawns();
  await control('script', { service: 'dialog.open', answers: [{ value: lib }] });
  await dirs.getByText('Add').click();
  const row = dirs.locator(`[data-directory="${lib}"]`);
  await row.waitFor();
  assert.deepEqual(JSON.parse(readFileSync(localFile, 'utf8')), {
    enabledPlugins: { 'x@m': true },
    permissions: { additionalDirectories: [lib], allow: ['Read'] },
  });
  // The agent is started again so that it sees the new folder.
  await until('the agent restarted', async () => (await spawns()) > started);

  // Remove: the row goes and so does the entry.
  await row.hover();
  await row.getByRole('button', { name: 'Remove' }).click();
  await row.waitFor({ state: 'detached' });
  await until('the entry removed from the file', async () => !readFileSync(localFile, 'utf8').includes('shared-lib'));
  assert.deepEqual(JSON.parse(readFileSync(localFile, 'utf8')), {
    enabledPlugins: { 'x@m': true },
    permissions: { allow: ['Read'] },
  });

  // A settings.local.json that does not parse: the add says why and the file keeps its bytes.
  const broken = '{\n  "permissions": {"allow": ["Read"],}\n}\n';
  writeFileSync(localFile, broken);
  await control('script', { service: 'dialog.open', answers: [{ value: lib }] });
  await dirs.getByText('Add').click();
  const why = dirs.locator('[data-directory-error]');
  await why.waitFor();
  assert.match(
    await why.innerText(),
    /^Failed to parse settings\.local\.json: .*\. Please fix the JSON syntax manually\.$/,
  );
  assert.equal(readFileSync(localFile, 'utf8'), broken);
  assert.equal(await dirs.locator('li').count(), 0);
  assert.deepEqual(errors, []);
}
