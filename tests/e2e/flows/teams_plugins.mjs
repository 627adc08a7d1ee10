// Agent teams and plugins from a fixture HOME: with agent teams enabled the side panel shows the
// team working in the project (lead first, a finished helper known from its inbox), follows a
// change of the team's files, and lists the plugins the settings enable with their versions.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { env, prepareHome } from '../ui_fixture.mjs';

export { env };
const TAB = '0a0a0a0a-0000-4000-8000-00000000000c';

const write = (file, value) => {
  mkdirSync(join(file, '..'), { recursive: true });
  writeFileSync(file, typeof value === 'string' ? value : JSON.stringify(value, null, 2));
};

const member = (name, agentType, proj, extra = {}) => ({
  agentId: `${name}@alpha`,
  name,
  agentType,
  cwd: proj,
  ...extra,
});

function teamConfig(proj, withDev) {
  const members = [member('team-lead', 'team-lead', proj, { prompt: 'Lead the release' })];
  if (withDev) members.push(member('dev', 'general-purpose', join(proj, 'src'), { color: 'orange' }));
  return {
    name: 'alpha',
    description: 'Ship the release',
    createdAt: 1765800000000,
    leadAgentId: 'team-lead@alpha',
    members,
  };
}

export const prepare = ({ home }) => {
  const proj = join(home, 'proj');
  prepareHome(home, {
    folders: ['proj'],
    config: () => ({
      savedTabs: [{ id: TAB, title: 'proj', projectPath: proj }],
      activeTabId: TAB,
      enableAgentTeams: true,
      expandedSections: ['sessions', 'dirs', 'agent-teams', 'plugins'],
    }),
  });
  const claude = join(home, '.claude');
  write(join(claude, 'teams', 'alpha', 'config.json'), teamConfig(proj, true));
  write(join(claude, 'teams', 'alpha', 'tasks.json'), [
    { id: '1', title: 'Write the code', status: 'in_progress', assignee: 'dev' },
  ]);
  write(join(claude, 'teams', 'alpha', 'inboxes', 'team-lead.json'), []);
  write(join(claude, 'teams', 'alpha', 'inboxes', 'dev.json'), [{ from: 'team-lead', text: 'go', color: 'orange' }]);
  write(join(claude, 'teams', 'alpha', 'inboxes', 'helper.json'), [
    { from: 'team-lead', text: 'thanks', color: 'purple' },
  ]);
  // A team of another project, newer, that must not be shown.
  write(join(claude, 'teams', 'other', 'config.json'), {
    name: 'other',
    createdAt: 1765900000000,
    members: [member('team-lead', 'team-lead', join(home, 'elsewhere'))],
  });
  write(join(claude, 'settings.json'), { enabledPlugins: { 'fmt@tools': true, 'off@tools': false } });
  write(join(proj, '.claude', 'settings.local.json'), { enabledPlugins: { 'lint@tools': true } });
  write(join(claude, 'plugins', 'installed_plugins.json'), {
    version: 2,
    plugins: {
      'fmt@tools': [
        {
          scope: 'user',
          installPath: join(claude, 'plugins', 'fmt'),
          version: '1.2.0',
          installedAt: '2026-03-01T10:00:00Z',
        },
      ],
      'off@tools': [{ scope: 'user', installPath: join(claude, 'plugins', 'off'), version: '9.9.9' }],
    },
  });
};

const rowsOf = (page, section) =>
  page.$$eval(`[data-section="${section}"] li`, (els) =>
    els.map((li) => ({ dot: li.querySelector('[data-dot]')?.getAttribute('data-dot'), text: li.textContent })),
  );

export default async function ({ page, url, home, control, until, errors }) {
  await page.goto(url);
  const team = page.locator('[data-section="agent-teams"]');
  await until('the team of the project', async () => ((await team.textContent()) ?? '').includes('alpha'));
  await until('the finished helper from its inbox', async () => (await rowsOf(page, 'agent-teams')).length === 3);
  assert.ok((await team.textContent()).includes('2 active / 1 done'));
  assert.ok((await team.textContent()).includes('Ship the release'));
  assert.deepEqual(await rowsOf(page, 'agent-teams'), [
    { dot: 'green', text: 'team-leadin-processlead' },
    { dot: 'orange', text: 'devin-processgeneral-purpose' },
    { dot: 'muted', text: 'helpercompleted' },
  ]);

  // The teams folder is watched; the member who leaves the config stays listed, completed.
  const teamsDir = join(home, '.claude', 'teams');
  const watch = await until('the teams folder watched', async () =>
    (await control('watches')).find((w) => w.path === teamsDir && w.recursive),
  );
  write(join(teamsDir, 'alpha', 'config.json'), teamConfig(join(home, 'proj'), false));
  await control('watch', { id: watch.id, paths: [join(teamsDir, 'alpha', 'config.json')] });
  await until('dev marked completed', async () => ((await team.textContent()) ?? '').includes('1 active / 2 done'));
  assert.deepEqual(
    (await rowsOf(page, 'agent-teams')).map((r) => r.text),
    ['team-leadin-processlead', 'devcompleted', 'helpercompleted'],
  );

  // Plugins: the user's with its installed version, the project's own without an installation.
  await until('two plugins', async () => (await rowsOf(page, 'plugins')).length === 2);
  const plugins = (await rowsOf(page, 'plugins')).sort((a, b) => a.text.localeCompare(b.text));
  assert.deepEqual(plugins, [
    { dot: 'blue', text: 'fmt1.2.0' },
    { dot: 'yellow', text: 'lint' },
  ]);
  assert.deepEqual(errors, []);
}
