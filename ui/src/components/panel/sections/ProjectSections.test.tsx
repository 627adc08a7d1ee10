// @vitest-environment jsdom
// The agents, permissions and directories sections on the back end's answers: the real store
// actions over a fake bridge, so what a command answers (or fails with) is what the panel shows.
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPlatformAdapter, setPlatformAdapter } from '../../../platform/adapter';
import { useAppStore } from '../../../store/appStore';
import { FakeBridge } from '../../../testing/fakeBridge';
import { makeTab, resetStore, stubActions, stubMatchMedia } from '../../testing/viewStore';
import { DirectoriesSection } from './DirectoriesSection';
import { AgentsSection, PermissionsSection } from './ListSections';

let bridge: FakeBridge;

beforeEach(() => {
  stubMatchMedia();
  bridge = new FakeBridge();
  setPlatformAdapter(createPlatformAdapter(bridge, { shellInForce: () => null }));
  resetStore({
    tabs: [makeTab({ projectPath: '/work/proj' })],
    activeTabId: 'tab-1',
    expandedSections: new Set(['agents', 'permissions']),
  });
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

// The store logs each failure it is shown.
const quietConsole = () => vi.spyOn(console, 'error').mockImplementation(() => {});

const rows = (container: HTMLElement, section: string) =>
  [...container.querySelectorAll(`[data-section="${section}"] li`)].map(
    (li) => `${li.querySelector('[data-dot]')?.getAttribute('data-dot')} ${li.textContent}`,
  );
const header = (container: HTMLElement, section: string) =>
  container.querySelector(`[data-section="${section}"] button[aria-expanded]`)?.textContent;

describe('agents section', () => {
  it('lists the project’s agents with a dot by scope and counts them all', async () => {
    bridge.on('get_agents', (a) => [
      { name: 'reviewer', description: '', scope: 'user', path: '/h/.claude/agents/reviewer.md' },
      {
        name: 'reviewer',
        description: 'same name',
        scope: 'project',
        path: `${a.projectPath}/.claude/agents/reviewer.md`,
      },
      { name: '<b>odd</b>', description: '', scope: 'project', path: '/x' },
    ]);
    const { container } = render(<AgentsSection />);
    await waitFor(() =>
      expect(rows(container, 'agents')).toEqual(['blue reviewer', 'purple reviewer', 'purple <b>odd</b>']),
    );
    expect(header(container, 'agents')).toBe('AGENTS3');
    expect(container.querySelector('[data-section="agents"] b')).toBeNull();
    expect(bridge.calls.find((c) => c.name === 'get_agents')?.args).toEqual({ projectPath: '/work/proj' });
  });

  it('says "No agents" only once an empty list has loaded, and the error when the load failed', async () => {
    let answer!: (v: unknown) => void;
    bridge.on('get_agents', () => new Promise((r) => (answer = r)));
    const { container } = render(<AgentsSection />);
    expect(screen.getByText('Loading...')).toBeTruthy();
    await act(async () => answer([]));
    expect(screen.getByText('No agents')).toBeTruthy();

    quietConsole();
    bridge.on('get_agents', () => {
      throw 'Could not find home directory';
    });
    await act(async () =>
      useAppStore
        .getState()
        .loadAgents()
        .catch(() => {}),
    );
    expect(container.querySelector('[data-section-error="agents"]')?.textContent).toBe('Could not find home directory');
    expect(screen.queryByText('No agents')).toBeNull();
  });
});

describe('permissions section', () => {
  it('shows allowed rules green and denied ones red, counting only the allowed', async () => {
    bridge.on('get_permissions', () => [
      { name: 'Bash(git:*)', enabled: true, description: null },
      { name: 'Read', enabled: true, description: null },
      { name: 'WebFetch', enabled: false, description: null },
    ]);
    const { container } = render(<PermissionsSection />);
    await waitFor(() =>
      expect(rows(container, 'permissions')).toEqual(['green Bash(git:*)', 'green Read', 'red WebFetch']),
    );
    expect(header(container, 'permissions')).toBe('PERMISSIONS2');
  });

  it('a closed section shows no rows but still counts', async () => {
    useAppStore.setState({ expandedSections: new Set() });
    bridge.on('get_permissions', () => [{ name: 'Read', enabled: true, description: 'Read files' }]);
    const { container } = render(<PermissionsSection />);
    await waitFor(() => expect(header(container, 'permissions')).toBe('PERMISSIONS1'));
    expect(rows(container, 'permissions')).toEqual([]);
  });
});

describe('directories section', () => {
  const stored = ['/work/lib', '/a/very/long/path/to/some/shared/folder/of/the/team'];
  const onDisk = new Map<string, string[]>();

  beforeEach(() => {
    onDisk.clear();
    onDisk.set('/work/proj', [...stored]);
    bridge
      .on('get_directories', (a) => (onDisk.get(a.projectPath) ?? []).map((path) => ({ path, isValid: true })))
      .on('add_directory', (a) => void onDisk.get(a.projectPath)!.push(a.path))
      .on(
        'remove_directory',
        (a) =>
          void onDisk.set(
            a.projectPath,
            onDisk.get(a.projectPath)!.filter((p) => p !== a.path),
          ),
      );
  });

  const shown = (container: HTMLElement) =>
    [...container.querySelectorAll('[data-section="dirs"] li span[title]')].map((s) => s.textContent);

  it('lists the stored entries shortened, adds a chosen folder and restarts the tab, removes one', async () => {
    const { restartPtyWithSession } = stubActions('restartPtyWithSession');
    bridge.onPlatform('dialog.open', () => '/work/extra');
    const { container } = render(<DirectoriesSection />);
    await waitFor(() => expect(shown(container)).toEqual(['/work/lib', '.../shared/folder/of/the/team']));

    fireEvent.click(screen.getByText('Add'));
    await waitFor(() => expect(shown(container)).toHaveLength(3));
    expect(bridge.calls.find((c) => c.name === 'dialog.open')?.args).toMatchObject({
      directory: true,
      title: 'Select Project Folder',
    });
    expect(bridge.calls.find((c) => c.name === 'add_directory')?.args).toEqual({
      projectPath: '/work/proj',
      path: '/work/extra',
    });
    expect(restartPtyWithSession).toHaveBeenCalledWith('tab-1');

    const remove = container.querySelector('[data-directory="/work/lib"] button') as HTMLButtonElement;
    fireEvent.click(remove);
    await waitFor(() => expect(shown(container)).toEqual(['.../shared/folder/of/the/team', '/work/extra']));
    expect(bridge.calls.find((c) => c.name === 'remove_directory')?.args).toEqual({
      projectPath: '/work/proj',
      path: '/work/lib',
    });
    // The removal drops the row itself; the list is not asked for again.
    expect(bridge.calls.filter((c) => c.name === 'get_directories')).toHaveLength(2);
  });

  it('a cancelled dialog adds nothing', async () => {
    bridge.onPlatform('dialog.open', () => null);
    const { container } = render(<DirectoriesSection />);
    await waitFor(() => expect(shown(container)).toHaveLength(2));
    fireEvent.click(screen.getByText('Add'));
    await waitFor(() => expect(bridge.calls.some((c) => c.name === 'dialog.open')).toBe(true));
    await act(async () => {});
    expect(bridge.calls.some((c) => c.name === 'add_directory')).toBe(false);
  });

  it('a failed add or remove says why and leaves the list and the terminal as they were', async () => {
    quietConsole();
    const { restartPtyWithSession } = stubActions('restartPtyWithSession');
    const broken =
      'Failed to parse settings.local.json: expected `,` or `}` at line 2 column 3. Please fix the JSON syntax manually.';
    bridge
      .onPlatform('dialog.open', () => '/work/extra')
      .on('add_directory', () => {
        throw broken;
      })
      .on('remove_directory', () => {
        throw broken;
      });
    const { container } = render(<DirectoriesSection />);
    await waitFor(() => expect(shown(container)).toHaveLength(2));

    fireEvent.click(screen.getByText('Add'));
    await waitFor(() => expect(container.querySelector('[data-directory-error]')?.textContent).toBe(broken));
    expect(restartPtyWithSession).not.toHaveBeenCalled();
    expect(shown(container)).toHaveLength(2);

    fireEvent.click(container.querySelector('[data-directory="/work/lib"] button') as HTMLButtonElement);
    await waitFor(() => expect(bridge.calls.some((c) => c.name === 'remove_directory')).toBe(true));
    await act(async () => {});
    expect(shown(container)).toHaveLength(2);
    expect(container.querySelector('[data-directory-error]')?.textContent).toBe(broken);

    // Another project's tab does not show this project's failure.
    act(() =>
      useAppStore.setState({ tabs: [makeTab({ id: 'tab-2', projectPath: '/work/other' })], activeTabId: 'tab-2' }),
    );
    expect(container.querySelector('[data-directory-error]')).toBeNull();
  });
});
