// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setPlatformAdapter, type PlatformAdapter } from '../../platform/adapter';
import { useAppStore } from '../../store/appStore';
import { makeTab, resetStore, stubActions } from '../testing/viewStore';
import { FolderNotFound } from './FolderNotFound';
import { StartScreen } from './StartScreen';

const claudeInstalled = vi.hoisted(() => ({ answer: true as boolean | 'fail' }));
vi.mock('../../bridge', async (orig) => {
  const real = await orig<typeof import('../../bridge')>();
  const invoke = async (cmd: string) => {
    if (cmd !== 'check_claude_installed') throw `${cmd} not expected`;
    if (claudeInstalled.answer === 'fail') throw 'boom';
    return claudeInstalled.answer;
  };
  return { ...real, bridge: { ...real.bridge, invoke } };
});

let chosen: string | null = null;
beforeEach(() => {
  claudeInstalled.answer = true;
  chosen = null;
  setPlatformAdapter({ selectDirectory: async () => chosen, openUrl: async () => {} } as unknown as PlatformAdapter);
  vi.spyOn(console, 'error').mockImplementation(() => {});
  resetStore();
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const empty = makeTab({ id: 'new', title: 'New', projectPath: '' });
const other = makeTab({ id: 'other', projectPath: 'C:\\Work\\Proj' });

describe('start screen', () => {
  it('opens a chosen folder in this tab, sets it as current and records it', async () => {
    const a = stubActions('setTabProjectPath', 'setCurrentProjectPath', 'openProject');
    useAppStore.setState({ tabs: [empty], activeTabId: 'new' });
    chosen = '/work/next';
    render(<StartScreen tabId="new" />);
    fireEvent.click(screen.getByText('Open Folder'));
    await waitFor(() => expect(a.openProject).toHaveBeenCalledWith('/work/next'));
    expect(a.setTabProjectPath).toHaveBeenCalledWith('new', '/work/next');
    expect(a.setCurrentProjectPath).toHaveBeenCalledWith('/work/next');
  });

  it('hands over to the tab already on that folder', async () => {
    const a = stubActions('setActiveTab', 'closeTab', 'setTabProjectPath', 'openProject');
    useAppStore.setState({ tabs: [other, empty], activeTabId: 'new' });
    chosen = 'c:/work/proj/';
    render(<StartScreen tabId="new" />);
    fireEvent.click(screen.getByText('Open Folder'));
    await waitFor(() => expect(a.setActiveTab).toHaveBeenCalledWith('other'));
    expect(a.closeTab).toHaveBeenCalledWith('new');
    expect(a.setTabProjectPath).not.toHaveBeenCalled();
  });

  it('shows a failure in place until dismissed', async () => {
    const a = stubActions('setTabProjectPath');
    a.setTabProjectPath.mockRejectedValue('Failed to save config: disk full');
    useAppStore.setState({ tabs: [empty], activeTabId: 'new' });
    chosen = '/x';
    render(<StartScreen tabId="new" />);
    fireEvent.click(screen.getByText('Open Folder'));
    const box = await screen.findByRole('alert');
    expect(box.textContent).toContain('Failed to save config: disk full');
    fireEvent.click(screen.getByLabelText('Dismiss'));
    expect(screen.queryByRole('alert')).toBeNull();
    expect((screen.getByText('Open Folder').closest('button') as HTMLButtonElement).disabled).toBe(false);
  });

  it('warns when Claude Code is missing or the check fails', async () => {
    claudeInstalled.answer = 'fail';
    render(<StartScreen tabId="new" />);
    expect(await screen.findByText('Claude Code is not installed', { exact: false })).toBeTruthy();
    // Its icon is the shipped icon font's glyph: an emoji would need a font the system may lack.
    const warning = screen.getByTestId('claude-missing');
    expect(warning.querySelector('i.codicon.codicon-warning')).not.toBeNull();
    expect(warning.textContent).not.toMatch(/\p{Extended_Pictographic}/u);
  });

  it('lists recent projects with their age and opens one without changing the current path', async () => {
    const a = stubActions('setTabProjectPath', 'setCurrentProjectPath', 'openProject');
    const ago = (ms: number) => new Date(Date.now() - ms).toISOString();
    useAppStore.setState({
      tabs: [empty],
      config: {
        ...useAppStore.getState().config,
        recentProjects: [
          { path: '/r/a', name: 'a', lastOpened: ago(3.5 * 86_400_000) },
          { path: '/r/b', name: 'b', lastOpened: ago(1.5 * 86_400_000) },
        ],
      },
    });
    render(<StartScreen tabId="new" />);
    expect(screen.getByText('3d ago')).toBeTruthy();
    expect(screen.getByText('yesterday')).toBeTruthy();
    fireEvent.click(screen.getByText('b'));
    await waitFor(() => expect(a.openProject).toHaveBeenCalledWith('/r/b'));
    expect(a.setTabProjectPath).toHaveBeenCalledWith('new', '/r/b');
    expect(a.setCurrentProjectPath).not.toHaveBeenCalled();
  });
});

describe('folder not found', () => {
  it('shows the missing path and closes the tab on request', () => {
    const a = stubActions('closeTab');
    render(<FolderNotFound tabId="gone" path="/no/such/dir" />);
    expect(screen.getByText('/no/such/dir')).toBeTruthy();
    fireEvent.click(screen.getByText('Close Tab'));
    expect(a.closeTab).toHaveBeenCalledWith('gone');
  });
});
