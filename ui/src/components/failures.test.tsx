// @vitest-environment jsdom
// An action the user starts that fails says so where it was started, with the back end's
// reason, until it is dismissed; it never looks as if nothing happened.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPlatformAdapter, setPlatformAdapter } from '../platform/adapter';
import { useAppStore } from '../store/appStore';
import { FAILURE_AT } from '../store/failures';
import { FakeBridge } from '../testing/fakeBridge';
import { FailureNotice } from './FailureNotice';
import { DiffViewer } from './git/DiffViewer';
import { Footer } from './header/Footer';
import { SessionSearch } from './search/SessionSearch';
import { McpSection, SkillsSection } from './panel/sections/ListSections';
import { SessionsSection } from './panel/sections/SessionsSection';
import { SettingsDialog } from './settings/SettingsDialog';
import { TabBar } from './tabbar/TabBar';
import { loaded, makeTab, resetStore, stubActions, stubMatchMedia } from './testing/viewStore';

let bridge: FakeBridge;
const refuse = (text: string) => () => {
  throw text;
};

beforeEach(() => {
  stubMatchMedia();
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  bridge = new FakeBridge()
    .on('get_config', () => ({}))
    .on('get_mcp_servers', () => [{ name: 'team', status: 'connected', scope: 'project' }])
    .on('get_skills', () => [{ name: 'lint', scope: 'project', path: '/work/proj/.claude/skills/lint' }])
    .on('load_session_status', () => null)
    .on('get_last_message', () => null);
  setPlatformAdapter(createPlatformAdapter(bridge, { shellInForce: () => null }));
  resetStore({
    tabs: [makeTab({ id: 'tab-1', projectPath: '/work/proj' })],
    activeTabId: 'tab-1',
    expandedSections: new Set(['mcp', 'skills']),
    sectionLoads: loaded('sessions', 'mcp', 'skills'),
    sessions: [
      {
        id: 's1',
        title: 'First session',
        updatedAt: new Date(),
        projectPath: '/work/proj',
        messageCount: 1,
        firstPrompt: null,
      } as never,
    ],
  });
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const removeRow = async (name: string) => {
  fireEvent.click((await screen.findByText(name)).closest('li')!.querySelector('button[title="Remove"]')!);
  fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: /Remove|Delete/ }));
};

interface Case {
  name: string;
  mount(): void;
  act(): unknown;
  place: string;
  text: string;
}

const CASES: Case[] = [
  {
    name: 'resuming a session from its row',
    mount: () => {
      bridge.on('pty_write', refuse('PTY not found'));
      render(<SessionsSection />);
    },
    act: () => fireEvent.click(screen.getByText('First session')),
    place: FAILURE_AT.sessions,
    text: 'Could not resume the session: PTY not found',
  },
  {
    name: 'removing an MCP server',
    mount: () => {
      bridge.on('uninstall_mcp_server', refuse('Failed to write .mcp.json: read-only file system'));
      render(<McpSection />);
    },
    act: () => removeRow('team'),
    place: FAILURE_AT.mcp,
    text: 'Failed to write .mcp.json: read-only file system',
  },
  {
    name: 'removing a skill',
    mount: () => {
      bridge.on('uninstall_skill_by_path', refuse('Path is not inside a skills folder'));
      render(<SkillsSection />);
    },
    act: () => removeRow('lint'),
    place: FAILURE_AT.skills,
    text: 'Path is not inside a skills folder',
  },
  {
    name: 'opening a changed file in the editor',
    mount: () => {
      bridge.on('open_in_editor', refuse('Editor not found. Tried: code. Last error: No such file or directory'));
      stubActions('loadGitDiff');
      useAppStore.setState({
        diffViewOpen: true,
        gitDiff: {
          files: [
            { path: 'a.txt', status: 'M', oldPath: null, hunks: [], binary: false, addedLines: 1, deletedLines: 0 },
          ],
          totalAdditions: 1,
          totalDeletions: 0,
        },
      });
      render(<DiffViewer />);
    },
    act: () => fireEvent.click(screen.getByRole('button', { name: 'Open in external editor' })),
    place: FAILURE_AT.diffFile('a.txt'),
    text: 'Editor not found. Tried: code. Last error: No such file or directory',
  },
  {
    name: "an agent command from the footer (shown on the tab's terminal)",
    mount: () => {
      bridge.on('pty_write', refuse('PTY not found'));
      render(
        <>
          <Footer />
          <FailureNotice place={FAILURE_AT.terminal('tab-1')} />
        </>,
      );
    },
    act: () => fireEvent.click(screen.getByRole('button', { name: 'Compact' })),
    place: FAILURE_AT.terminal('tab-1'),
    text: 'Could not send /compact to the terminal: PTY not found',
  },
  {
    name: 'a setting that could not be saved',
    mount: () => {
      bridge.on('set_config', refuse('Permission denied'));
      useAppStore.setState({ settingsOpen: true });
      render(<SettingsDialog />);
    },
    act: () => fireEvent.click(screen.getByLabelText('Light')),
    place: FAILURE_AT.settings,
    text: 'Permission denied',
  },
  {
    name: 'closing a tab whose terminal could not be ended (shown at the tab bar)',
    mount: () => {
      bridge.on('pty_kill', refuse('Failed to end the process tree: Operation not permitted'));
      render(
        <>
          <TabBar />
          <FailureNotice place={FAILURE_AT.tabs} />
        </>,
      );
    },
    act: () => fireEvent.click(screen.getByRole('button', { name: 'Close tab' })),
    place: FAILURE_AT.tabs,
    text: 'Could not end the terminal of "proj": Failed to end the process tree: Operation not permitted',
  },
  {
    name: 'a session search',
    mount: () => {
      bridge.on('search_sessions', refuse('Could not find home directory'));
      render(<SessionSearch />);
    },
    act: () => act(() => useAppStore.getState().setSessionSearchOpen(true)),
    place: FAILURE_AT.search,
    text: 'Could not find home directory',
  },
];

describe.each(CASES)('$name', (c) => {
  it('fails where it was started, with the reason, until dismissed', async () => {
    c.mount();
    expect(document.querySelector(`[data-failure="${c.place}"]`)).toBeNull();
    await c.act();
    const notice = await waitFor(() => {
      const el = document.querySelector(`[data-failure="${c.place}"]`);
      expect(el).not.toBeNull();
      return el!;
    });
    expect(notice.textContent).toBe(c.text);
    fireEvent.click(within(notice as HTMLElement).getByRole('button', { name: 'Dismiss' }));
    expect(document.querySelector(`[data-failure="${c.place}"]`)).toBeNull();
  });
});

describe('failure places', () => {
  it('a resume that works takes the failure shown before away', async () => {
    let fail = true;
    bridge.on('pty_write', () => {
      if (fail) throw 'PTY not found';
      return null;
    });
    render(<SessionsSection />);
    fireEvent.click(screen.getByText('First session'));
    await waitFor(() => expect(screen.getByText('Could not resume the session: PTY not found')).toBeTruthy());
    fail = false;
    fireEvent.click(screen.getByText('First session'));
    await waitFor(() => expect(document.querySelector('[data-failure]')).toBeNull());
  });

  it('a session clicked for a tab whose terminal has ended offers to restart it on that session', async () => {
    bridge.on('pty_kill', () => null);
    act(() => useAppStore.getState().setTerminalEnded('tab-1', true));
    render(<SessionsSection />);
    fireEvent.click(screen.getByText('First session'));
    const notice = await screen.findByRole('alert');
    expect(notice.textContent).toBe(
      'The terminal of "proj" has ended, so the session was not resumed.Restart and resume',
    );
    expect(bridge.callsOf('pty_write')).toEqual([]);
    fireEvent.click(within(notice).getByRole('button', { name: 'Restart and resume' }));
    expect(screen.queryByRole('alert')).toBeNull();
    await waitFor(() => expect(bridge.callsOf('pty_kill').map((c) => c.args.id)).toEqual(['tab-1']));
    expect(useAppStore.getState().tabs[0].sessionId).toBe('s1');
  });

  it("the side panel's failures belong to its project; a terminal's stay with its tab", () => {
    useAppStore.setState({ tabs: [...useAppStore.getState().tabs, makeTab({ id: 'B', projectPath: '/work/other' })] });
    const s = useAppStore.getState();
    s.showFailure(FAILURE_AT.sessions, 'x');
    s.showFailure(FAILURE_AT.terminal('tab-1'), 'y');
    act(() => useAppStore.setState({ activeTabId: 'B' }));
    expect(useAppStore.getState().failures).toEqual({ [FAILURE_AT.terminal('tab-1')]: 'y' });
  });
});
