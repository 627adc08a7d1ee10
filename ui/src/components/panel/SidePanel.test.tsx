// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { useAppStore } from '../../store/appStore';
import { ConfirmDialog } from '../ConfirmDialog';
import { loaded, makeTab, resetStore, stubActions, stubMatchMedia } from '../testing/viewStore';
import {
  AgentsSection,
  HooksSection,
  McpSection,
  PermissionsSection,
  PluginsSection,
  SkillsSection,
} from './sections/ListSections';
import { SessionsSection, visibleSessions } from './sections/SessionsSection';
import { PanelResizeHandle } from './PanelResizeHandle';
import { SidePanel } from './SidePanel';

beforeEach(() => {
  stubMatchMedia();
  resetStore();
});
afterEach(cleanup);

const session = (i: number, title = `Session ${i}`) => ({
  id: `s${i}`,
  title,
  updatedAt: new Date(Date.now() - i * 60_000),
  projectPath: '/p',
  messageCount: 1,
  firstPrompt: null,
});

describe('sessions section', () => {
  it.each([
    [5, 5, null],
    [6, 5, '▼ 1 more...'],
    [12, 5, '▼ 7 more...'],
  ])('%i sessions show %i rows and %s', (n, rows, toggle) => {
    const r = visibleSessions(
      Array.from({ length: n }, (_, i) => i),
      false,
    );
    expect(r.rows.length).toBe(rows);
    expect(r.toggle).toBe(toggle);
  });

  it('opens the whole list, folds it again and resumes the clicked session', () => {
    const { resumeSession } = stubActions('resumeSession');
    resetStore({
      sessions: Array.from({ length: 7 }, (_, i) => session(i)),
      sectionLoads: loaded('sessions'),
      resumeSession,
    } as never);
    render(<SessionsSection />);
    expect(screen.getAllByRole('button', { name: /Session \d/ })).toHaveLength(5);
    fireEvent.click(screen.getByText('▼ 2 more...'));
    expect(screen.getAllByRole('button', { name: /Session \d/ })).toHaveLength(7);
    fireEvent.click(screen.getByText('▲ Show less'));
    expect(screen.getAllByRole('button', { name: /Session \d/ })).toHaveLength(5);
    fireEvent.click(screen.getAllByRole('button', { name: /Session 3/ })[0]);
    expect(resumeSession).toHaveBeenCalledWith('s3');
  });

  it('shows a transcript title as text, never as markup', () => {
    const evil = '<img src=x onerror="window.__pwned=1"><b>bold</b>';
    resetStore({ sessions: [session(0, evil)], sectionLoads: loaded('sessions') });
    const { container } = render(<SessionsSection />);
    expect(container.querySelector('img, b')).toBeNull();
    expect(screen.getAllByText(evil).length).toBeGreaterThan(0);
  });

  it('says when it is loading and when there is nothing', () => {
    resetStore({ loadingSection: 'sessions', sectionLoads: loaded('sessions') });
    const { rerender } = render(<SessionsSection />);
    expect(screen.getByText('Loading...')).toBeTruthy();
    resetStore({ sectionLoads: loaded('sessions') });
    rerender(<SessionsSection />);
    expect(screen.getByText('No sessions')).toBeTruthy();
  });
});

describe('section load states', () => {
  const loaders = [
    'loadDirectories',
    'loadSkills',
    'loadMCPServers',
    'loadAgents',
    'loadPlugins',
    'loadPermissions',
    'loadHooks',
  ] as const;
  it.each([
    ['sessions', SessionsSection, 'No sessions'],
    ['skills', SkillsSection, 'No skills'],
    ['mcp', McpSection, 'No servers'],
    ['agents', AgentsSection, 'No agents'],
    ['plugins', PluginsSection, 'No plugins'],
    ['permissions', PermissionsSection, 'No permissions'],
    ['hooks', HooksSection, 'No hooks'],
  ] as const)('%s: loading until loaded, its error when the load failed, never empty before', (id, Section, empty) => {
    stubActions(...loaders);
    const { rerender, container } = render(<Section />);
    expect(screen.getByText('Loading...')).toBeTruthy();
    expect(screen.queryByText(empty)).toBeNull();
    useAppStore.setState({ sectionLoads: { [id]: { loaded: false, error: `get_${id} is not built yet` } } });
    rerender(<Section />);
    expect(container.querySelector(`[data-section-error="${id}"]`)?.textContent).toBe(`get_${id} is not built yet`);
    expect(screen.queryByText(empty)).toBeNull();
    expect(screen.queryByText('Loading...')).toBeNull();
    useAppStore.setState({ sectionLoads: loaded(id) });
    rerender(<Section />);
    expect(screen.getByText(empty)).toBeTruthy();
  });
});

describe('panel container', () => {
  it('shows nothing for a missing folder and a disabled strip without a project', () => {
    resetStore({ tabs: [makeTab({ pathExists: false })], activeTabId: 'tab-1' });
    const { container, rerender } = render(<SidePanel />);
    expect(container.innerHTML).toBe('');
    resetStore({ tabs: [makeTab({ projectPath: '', title: 'New' })], activeTabId: 'tab-1' });
    rerender(<SidePanel />);
    const strip = screen.getByTitle('Select a project folder first') as HTMLButtonElement;
    expect(strip.disabled).toBe(true);
  });

  it('offers to open a closed panel and hides the agent-teams section while teams are off', () => {
    stubActions(
      'loadDirectories',
      'loadSkills',
      'loadMCPServers',
      'loadAgents',
      'loadPlugins',
      'loadPermissions',
      'loadHooks',
    );
    useAppStore.setState({ tabs: [makeTab()], activeTabId: 'tab-1', panelOpen: false });
    const { rerender, container } = render(<SidePanel />);
    expect(screen.getByTitle('Open panel (⌘+B)')).toBeTruthy();
    useAppStore.setState({ panelOpen: true });
    rerender(<SidePanel />);
    expect(container.querySelector('[data-section="agent-teams"]')).toBeNull();
    expect(container.querySelector('[data-section="skills"]')).not.toBeNull();
  });
});

describe('resize handle', () => {
  it('follows the pointer within 200..500 px and saves once, when the drag ends', () => {
    const { savePanelWidth } = stubActions('savePanelWidth');
    render(<PanelResizeHandle />);
    const bar = screen.getByRole('separator');
    fireEvent.mouseDown(bar, { button: 0, clientX: 900 });
    fireEvent.mouseMove(window, { clientX: 850 });
    expect(useAppStore.getState().config.panelWidth).toBe(330);
    fireEvent.mouseMove(window, { clientX: 100 });
    expect(useAppStore.getState().config.panelWidth).toBe(500);
    fireEvent.mouseMove(window, { clientX: 1200 });
    expect(useAppStore.getState().config.panelWidth).toBe(200);
    expect(savePanelWidth).not.toHaveBeenCalled();
    fireEvent.mouseUp(window);
    expect(savePanelWidth).toHaveBeenCalledTimes(1);
  });
});

describe('confirmation dialog', () => {
  it('answers Escape and Enter itself, before the window-wide keys', () => {
    const got: string[] = [];
    const windowKeys: string[] = [];
    const onKey = (e: KeyboardEvent) => windowKeys.push(e.key);
    window.addEventListener('keydown', onKey);
    render(
      <ConfirmDialog
        open
        title="Delete Skill"
        message="Sure?"
        onConfirm={() => got.push('yes')}
        onCancel={() => got.push('no')}
      />,
    );
    fireEvent.keyDown(document.body, { key: 'Escape' });
    fireEvent.keyDown(document.body, { key: 'Enter' });
    fireEvent.mouseDown(screen.getByTestId('confirm-backdrop'));
    window.removeEventListener('keydown', onKey);
    expect(got).toEqual(['no', 'yes', 'no']);
    expect(windowKeys).toEqual([]);
  });

  it('opens on its confirm button, and Enter presses the button the keyboard is on', () => {
    const got: string[] = [];
    render(
      <ConfirmDialog
        open
        title="Delete Skill"
        message="Sure?"
        onConfirm={() => got.push('yes')}
        onCancel={() => got.push('no')}
      />,
    );
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Delete' }));
    fireEvent.keyDown(document.activeElement!, { key: 'Enter' });
    fireEvent.keyDown(document.activeElement!, { key: 'Tab' });
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Cancel' }));
    fireEvent.keyDown(document.activeElement!, { key: 'Enter' });
    expect(got).toEqual(['yes', 'no']);
  });
});
