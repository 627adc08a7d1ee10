// @vitest-environment jsdom
// Every dialog opened about a project stays that project's: it names the project in its first
// line, closes when the active project changes, and an action it started before the change
// goes on for its own project (the dialog then stays to say how it ended).
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { useState, type ReactNode } from 'react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { createPlatformAdapter, setPlatformAdapter } from '../platform/adapter';
import { useAppStore } from '../store/appStore';
import { FakeBridge, flush } from '../testing/fakeBridge';
import { registryEntry } from '../testing/mcpEntry';
import { CommitDialog } from './git/CommitDialog';
import { WorktreesSection } from './git/WorktreesSection';
import { SkillInstallDialog } from './panel/browsers/SkillInstallDialog';
import { McpInstallDialog } from './panel/mcp/McpInstallDialog';
import { McpSection } from './panel/sections/ListSections';
import { loaded, makeTab, resetStore, stubMatchMedia } from './testing/viewStore';

const ALPHA = '/work/alpha';
const BETA = '/work/beta';

// While the dialog lives, what the parent would show; its close button unmounts it.
function Closable({ children }: { children: (close: () => void) => ReactNode }) {
  const [open, setOpen] = useState(true);
  return open ? <>{children(() => setOpen(false))}</> : null;
}

interface Case {
  name: string;
  dialog: string; // its accessible name
  mount(): void;
  start(): void; // fills in what it needs and starts its action
  command: string; // the back-end command the action sends, with `projectPath`
  stays: boolean; // whether the dialog stays open while that action runs
}

const CASES: Case[] = [
  {
    name: 'the commit dialog',
    dialog: 'Commit Changes',
    mount: () => {
      useAppStore.setState({ commitModalOpen: true });
      render(<CommitDialog />);
    },
    start: () => {
      fireEvent.change(screen.getByPlaceholderText('Enter commit message...'), { target: { value: 'for alpha' } });
      fireEvent.click(screen.getByRole('button', { name: 'Commit' }));
    },
    command: 'git_commit',
    stays: true,
  },
  {
    name: 'the MCP install dialog',
    dialog: 'Install weather',
    mount: () => {
      const server = registryEntry({
        name: 'io.example/weather',
        packages: [{ registryType: 'npm', identifier: 'w', runtimeArguments: [], packageArguments: [] }],
      });
      render(<Closable>{(close) => <McpInstallDialog server={server} onClose={close} />}</Closable>);
    },
    start: () => fireEvent.click(screen.getByRole('button', { name: 'Install' })),
    command: 'install_mcp_server',
    stays: true,
  },
  {
    name: 'the skill install dialog',
    dialog: 'Install lint',
    mount: () =>
      render(
        <Closable>
          {(close) => (
            <SkillInstallDialog
              entry={{ source: 'o/r', skillId: 'lint', name: 'lint', installs: 3, installsYesterday: 0, change: 0 }}
              onClose={close}
            />
          )}
        </Closable>,
      ),
    start: () => fireEvent.click(screen.getByRole('button', { name: 'Install' })),
    command: 'install_skill_from_quorvel',
    stays: true,
  },
  {
    name: 'the worktree delete dialog',
    dialog: 'Delete Worktree',
    mount: () => {
      useAppStore.setState({
        gitWorktrees: [
          { path: ALPHA, branch: 'main', head: 'a', isLocked: false, isMain: true, isBare: false },
          { path: '/work/feat', branch: 'feat', head: 'b', isLocked: false, isMain: false, isBare: false },
        ],
      });
      render(<WorktreesSection />);
      fireEvent.click(screen.getByRole('button', { name: 'Delete worktree' }));
    },
    start: () => fireEvent.click(screen.getByRole('button', { name: 'Delete' })),
    command: 'delete_git_worktree',
    stays: true,
  },
  {
    name: 'the confirmation of a removal',
    dialog: 'Remove MCP Server',
    mount: () => {
      useAppStore.setState({ mcpServers: [{ name: 'team', status: 'connected', scope: 'project', config: {} }] });
      render(<McpSection />);
      fireEvent.click(screen.getByText('team').closest('li')!.querySelector('button[title="Remove"]')!);
    },
    start: () => fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Remove' })),
    command: 'uninstall_mcp_server',
    stays: false,
  },
];

let bridge: FakeBridge;
let held: (() => void)[];

beforeEach(() => {
  stubMatchMedia();
  held = [];
  bridge = new FakeBridge();
  // Every action waits until the test lets it answer.
  for (const c of CASES) bridge.on(c.command, () => new Promise((done) => held.push(() => done(null))));
  for (const cmd of [
    'get_mcp_servers',
    'get_skills',
    'get_git_status',
    'get_git_branches',
    'get_git_commits',
    'get_git_worktrees',
  ])
    bridge.on(cmd, () => (cmd === 'get_git_status' ? null : []));
  setPlatformAdapter(createPlatformAdapter(bridge, { shellInForce: () => null }));
  resetStore({
    tabs: [
      makeTab({ id: 'A', projectPath: ALPHA, title: 'alpha' }),
      makeTab({ id: 'B', projectPath: BETA, title: 'beta' }),
    ],
    activeTabId: 'A',
    expandedSections: new Set(['mcp', 'git-worktrees']),
    sectionLoads: loaded('mcp', 'git-worktrees', 'git-status'),
  });
});
afterEach(cleanup);

const toBeta = () => act(() => useAppStore.setState({ activeTabId: 'B' }));
const dialog = (name: string) => screen.queryByRole('dialog', { name });

describe.each(CASES)('$name', (c) => {
  it('names the project it was opened for, and closes when the active project changes', async () => {
    c.mount();
    const first = dialog(c.dialog)!.querySelector('[data-dialog-project]')!;
    expect(first.textContent).toBe('alpha');
    expect(first.getAttribute('title')).toBe(ALPHA);
    await toBeta();
    expect(dialog(c.dialog)).toBeNull();
    expect(bridge.callsOf(c.command)).toEqual([]);
  });

  it('an action started before the change goes on for its own project', async () => {
    c.mount();
    c.start();
    await act(() => flush());
    await toBeta();
    expect(dialog(c.dialog) !== null).toBe(c.stays);
    if (c.stays) expect(dialog(c.dialog)!.querySelector('[data-dialog-project]')!.textContent).toBe('alpha');
    await act(async () => {
      for (const release of held) release();
      await flush(30);
    });
    expect(bridge.callsOf(c.command).map((call) => call.args.projectPath)).toEqual([ALPHA]);
  });
});
