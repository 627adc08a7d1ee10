// Every control and text of the side panel reads at 4.5:1 or more in both themes: each Claude
// section open with rows in it (sessions with their "▼ n more..." toggle, folded and unfolded,
// folders, the agent team, skills, MCP servers, agents, plugins, permissions, hooks), a row's
// hidden buttons while it is hovered, a folder that could not be added, the Git tab on a folder
// that is no repository (Retry), and the MCP and skills browsers when their catalogues cannot be
// reached (Retry).
import assert from 'node:assert/strict';
import { mkdirSync, utimesSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { contrastAudit, inBothThemes } from '../contrast.mjs';
import { env, prepareHome } from '../ui_fixture.mjs';

export { env };
// Nothing listens on the discard port: both catalogues fail at once.
export const hostArgs = ['--mcp-registry', 'http://127.0.0.1:9', '--catalogue-base', 'http://127.0.0.1:9'];
const TAB = '0a0a0a0a-0000-4000-8000-0000000c0101';
const BROKEN = '0a0a0a0a-0000-4000-8000-0000000c0102';
const SECTIONS = ['agent-teams', 'skills', 'mcp', 'agents', 'plugins', 'permissions', 'hooks'];

const put = (file, value) => {
  mkdirSync(join(file, '..'), { recursive: true });
  writeFileSync(file, typeof value === 'string' ? value : JSON.stringify(value, null, 2));
};

export const prepare = ({ home }) => {
  const proj = join(home, 'proj');
  const broken = join(home, 'broken');
  prepareHome(home, {
    folders: ['proj', 'broken', 'shared-lib'],
    config: () => ({
      savedTabs: [
        { id: TAB, title: 'proj', projectPath: proj },
        { id: BROKEN, title: 'broken', projectPath: broken },
      ],
      activeTabId: TAB,
      panelDefaultOpen: true,
      enableAgentTeams: true,
      expandedSections: SECTIONS,
    }),
  });
  const claude = join(home, '.claude');
  const sessions = join(claude, 'projects', proj.replace(/[/\\:_.]/g, '-'));
  put(join(sessions, 'sessions-index.json'), { version: 1, originalPath: proj, entries: [] });
  const now = Date.now() / 1000;
  for (let i = 0; i < 7; i++) {
    const id = `5e55${i}000-0000-4000-8000-00000000000${i}`;
    const file = join(sessions, `${id}.jsonl`);
    put(
      file,
      JSON.stringify({ type: 'user', sessionId: id, message: { role: 'user', content: `Prompt number ${i}` } }) + '\n',
    );
    utimesSync(file, now - i * 3600, now - i * 3600);
  }
  put(join(proj, '.claude', 'settings.local.json'), {
    permissions: { allow: ['Read'], deny: ['WebFetch'], additionalDirectories: [join(home, 'shared-lib')] },
    enabledPlugins: { 'lint@tools': true },
  });
  put(join(claude, 'settings.json'), {
    permissions: { allow: ['Bash(git:*)'] },
    enabledPlugins: { 'fmt@tools': true },
    hooks: { PreToolUse: [{ matcher: 'Bash', hooks: [{ type: 'command', command: 'echo checked' }] }] },
  });
  put(join(claude, 'plugins', 'installed_plugins.json'), {
    version: 2,
    plugins: { 'fmt@tools': [{ scope: 'user', installPath: join(claude, 'plugins', 'fmt'), version: '1.2.0' }] },
  });
  put(join(claude, 'teams', 'alpha', 'config.json'), {
    name: 'alpha',
    description: 'Ship the release',
    createdAt: 1765800000000,
    leadAgentId: 'team-lead@alpha',
    members: [
      { agentId: 'team-lead@alpha', name: 'team-lead', agentType: 'team-lead', cwd: proj },
      { agentId: 'dev@alpha', name: 'dev', agentType: 'general-purpose', cwd: proj, color: 'orange' },
    ],
  });
  put(join(claude, 'teams', 'alpha', 'tasks.json'), [
    { id: '1', title: 'Write the code', status: 'in_progress', assignee: 'dev' },
  ]);
  put(join(claude, 'teams', 'alpha', 'inboxes', 'dev.json'), [{ from: 'team-lead', text: 'go', color: 'orange' }]);
  put(join(claude, 'skills', 'review', 'SKILL.md'), '---\nname: Review\ndescription: Checks code\n---\n');
  put(join(proj, '.claude', 'skills', 'deploy', 'SKILL.md'), '# no front matter\n');
  put(join(home, '.claude.json'), { mcpServers: { docs: { command: 'npx', args: ['-y', 'docs-mcp'] } } });
  put(join(proj, '.mcp.json'), { mcpServers: { local: { command: 'node', args: ['server.js'] } } });
  put(join(claude, 'agents', 'reviewer.md'), '---\nname: Reviewer\ndescription: Reviews code\n---\n');
  put(join(proj, '.claude', 'agents', 'deployer.md'), '---\nname: Deployer\n---\n');
  // The other project's settings do not parse: adding a folder there says why.
  put(join(broken, '.claude', 'settings.local.json'), '{\n  "permissions": {"allow": ["Read"],}\n}\n');
};

// Until no section of the panel says "Loading..." any more.
const settled = (page, until, what) =>
  until(
    what,
    async () => (await page.getByTestId('side-panel').getByText('Loading...', { exact: true }).count()) === 0,
  );

async function openSections(page) {
  for (const id of SECTIONS) {
    const header = page.locator(`[data-section="${id}"] button[aria-expanded]`);
    await header.waitFor();
    if ((await header.getAttribute('aria-expanded')) !== 'true') await header.click();
  }
}

export default async function (h) {
  const { page, control, until, errors } = h;
  const audit = contrastAudit(page);
  await inBothThemes(h, async () => {
    const panel = page.getByTestId('side-panel');
    await page.locator(`[data-tab-id="${TAB}"]`).click();
    await panel.waitFor();
    await panel.getByRole('button', { name: 'Claude', exact: true }).click();
    await openSections(page);
    await until('five sessions', async () => (await panel.locator('[data-session-id]').count()) === 5);
    await panel.locator('[data-section="agent-teams"]').getByText('dev', { exact: true }).waitFor();
    await panel.locator('[data-section="hooks"]').getByText('echo checked').waitFor();
    await settled(page, until, 'every section loaded');
    await audit.check('side panel');
    await audit.focusRings('side panel');

    await panel.getByText('▼ 2 more...').click();
    await panel.getByText('▲ Show less').waitFor();
    await audit.check('side panel, every session');
    await panel.getByText('▲ Show less').click();

    // The catalogues cannot be reached: each browser says so and offers Retry.
    await panel.locator('[data-section="mcp"]').getByRole('button', { name: 'Settings' }).click();
    const mcp = page.locator('[data-view="mcp"]');
    await mcp.getByRole('button', { name: 'Retry' }).waitFor();
    await audit.check('MCP browser, registry unreachable');
    await mcp.getByRole('button', { name: 'Back' }).click();
    await panel.locator('[data-section="skills"]').getByRole('button', { name: 'Settings' }).click();
    const skills = page.locator('[data-view="skills"]');
    await skills.getByRole('button', { name: 'Retry' }).waitFor();
    await audit.check('skills browser, catalogue unreachable');
    await skills.getByRole('button', { name: 'Back' }).click();

    // The other project: a folder that cannot be added, and no repository in the Git tab.
    await page.locator(`[data-tab-id="${BROKEN}"]`).click();
    await settled(page, until, "the other project's sections");
    await control('script', { service: 'dialog.open', answers: [{ value: join(h.home, 'shared-lib') }] });
    await panel.locator('[data-section="dirs"]').getByText('Add').click();
    await panel.locator('[data-directory-error]').waitFor();
    await audit.check('side panel, a folder not added');
    await panel.getByRole('button', { name: 'Git', exact: true }).click();
    await panel.getByTestId('git-unavailable').getByRole('button', { name: 'Retry' }).waitFor();
    await audit.check('Git tab, no repository');
  });
  audit.assertNone(assert);
  assert.deepEqual(errors, []);
}
