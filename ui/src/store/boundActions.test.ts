// The actions a dialog starts act on the project the dialog hands them, whichever tab is active
// by then; without one they act on the active project.
import { beforeEach, describe, expect, it } from 'vitest';
import { makeTab } from '../components/testing/viewStore';
import { fakeBackend, storeOn, type FakeBackend } from '../testing/fakeBackend';
import { registryEntry } from '../testing/mcpEntry';
import { quietFakeTimersPerTest } from '../testing/quiet';
import type { AppState, AppStore } from './appStore';

quietFakeTimersPerTest();
let fb: FakeBackend;
let store: AppStore;
beforeEach(() => {
  fb = fakeBackend();
  for (const cmd of [
    'git_commit',
    'git_push',
    'delete_git_worktree',
    'install_mcp_server',
    'uninstall_mcp_server',
    'install_skill_from_quorvel',
  ])
    fb.bridge.on(cmd, () => null);
  store = storeOn(fb);
  // The dialogs were opened on alpha; beta is active now.
  store.setState({
    tabs: [makeTab({ id: 'A', projectPath: '/alpha' }), makeTab({ id: 'B', projectPath: '/beta' })],
    activeTabId: 'B',
  });
});

const server = registryEntry({ name: 'io.example/weather', remotes: [{ type: 'sse', url: 'https://w' }] });

const ACTIONS: [string, string, (s: AppState, project?: string) => Promise<unknown>][] = [
  ['commit', 'git_commit', (s, p) => s.gitCommit('m', p)],
  ['commit and push', 'git_push', (s, p) => s.gitCommitAndPush('m', p)],
  ['delete a worktree', 'delete_git_worktree', (s, p) => s.deleteWorktree('/w', null, p)],
  [
    'install an MCP server into the project',
    'install_mcp_server',
    (s, p) => s.installMCPServer(server, {}, 'project', p),
  ],
  ['remove an MCP server', 'uninstall_mcp_server', (s, p) => s.uninstallMCPServer('team', p)],
  ['install a skill', 'install_skill_from_quorvel', (s, p) => s.installSkillFromQuorvel('o/r', 'lint', 'project', p)],
];

describe.each(ACTIONS)('%s', (_name, command, action) => {
  it('acts on the project given', async () => {
    await action(store.getState(), '/alpha');
    expect(fb.bridge.callsOf(command).map((c) => c.args.projectPath)).toEqual(['/alpha']);
  });

  it('without one, on the active project', async () => {
    await action(store.getState());
    expect(fb.bridge.callsOf(command).map((c) => c.args.projectPath)).toEqual(['/beta']);
  });
});
