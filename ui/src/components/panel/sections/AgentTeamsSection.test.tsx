// @vitest-environment jsdom
import { cleanup, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { useAppStore } from '../../../store/appStore';
import type { AgentTeam } from '../../../store/types';
import { makeTab, resetStore, stubActions, stubMatchMedia } from '../../testing/viewStore';
import { AgentTeamsSection } from './AgentTeamsSection';
import { PluginsSection } from './ListSections';

beforeEach(() => {
  stubMatchMedia();
  resetStore({ tabs: [makeTab()], activeTabId: 'tab-1', expandedSections: new Set(['agent-teams', 'plugins']) });
});
afterEach(cleanup);

const team: AgentTeam = {
  name: 'alpha',
  description: 'Ship the release',
  createdAt: 1,
  leadAgentId: 'lead@alpha',
  leadSessionId: null,
  members: [
    { agentId: 'dev@alpha', name: 'dev', agentType: 'general-purpose', color: 'orange', completed: false },
    { agentId: 'old@alpha', name: 'old', agentType: 'general-purpose', color: 'red', completed: true },
    { agentId: 'lead@alpha', name: 'team-lead', agentType: 'team-lead', color: null, completed: false },
    { agentId: 'odd@alpha', name: 'odd', agentType: 'reviewer', color: 'pink', completed: false },
  ],
};

describe('agent teams section', () => {
  it('starts the active tab watcher and shows no "No active team" before the search answers or when it failed', () => {
    const { startTeamWatcher, stopTeamWatcher } = stubActions('startTeamWatcher', 'stopTeamWatcher');
    const { rerender, container, unmount } = render(<AgentTeamsSection />);
    expect(startTeamWatcher).toHaveBeenCalledWith('tab-1');
    expect(screen.getByText('Loading...')).toBeTruthy();
    expect(screen.queryByText('No active team')).toBeNull();
    useAppStore.setState({
      sectionLoads: { 'agent-teams:tab-1': { loaded: false, error: 'Could not find home directory' } },
    });
    rerender(<AgentTeamsSection />);
    expect(container.querySelector('[data-section-error]')?.textContent).toBe('Could not find home directory');
    expect(screen.queryByText('No active team')).toBeNull();
    useAppStore.setState({ sectionLoads: { 'agent-teams:tab-1': { loaded: true, error: null } } });
    rerender(<AgentTeamsSection />);
    expect(screen.getByText('No active team')).toBeTruthy();
    unmount();
    expect(stopTeamWatcher).toHaveBeenCalledWith('tab-1');
  });

  it('lists active members first with the lead on top, counts them, and keeps a stored team over a failed scan', () => {
    stubActions('startTeamWatcher', 'stopTeamWatcher');
    useAppStore.setState({
      tabs: [makeTab({ agentTeam: team })],
      sectionLoads: { 'agent-teams:tab-1': { loaded: false, error: 'Permission denied (os error 13)' } },
    });
    const { container } = render(<AgentTeamsSection />);
    expect(screen.getByText('3 active / 1 done')).toBeTruthy();
    expect(screen.getByText('Ship the release')).toBeTruthy();
    const rows = [...container.querySelectorAll('li')].map((li) => li.textContent);
    expect(rows).toEqual([
      'team-leadin-processlead',
      'devin-processgeneral-purpose',
      'oddin-processreviewer',
      'oldcompleted',
    ]);
    const dots = [...container.querySelectorAll('li [data-dot]')].map((d) => d.getAttribute('data-dot'));
    expect(dots).toEqual(['green', 'orange', 'blue', 'muted']);
    expect(container.querySelector('[data-section-error]')).toBeNull();
    expect(container.querySelector('[data-section="agent-teams"] button')?.textContent).toContain('3');
  });
});

describe('plugins section', () => {
  it('shows each plugin with a dot by scope and its version', () => {
    stubActions('loadPlugins');
    useAppStore.setState({
      plugins: [
        { name: 'fmt', marketplace: 'tools', version: '1.2.0', scope: 'user', path: '/p/fmt', installedAt: '' },
        { name: 'lint', marketplace: 'tools', version: '', scope: 'project', path: '', installedAt: '' },
        { name: 'docs', marketplace: 'web', version: '0.1', scope: 'project-local', path: '', installedAt: '' },
      ],
      sectionLoads: { plugins: { loaded: true, error: null } },
    });
    const { container } = render(<PluginsSection />);
    const rows = [...container.querySelectorAll('li')].map((li) => [
      li.querySelector('[data-dot]')?.getAttribute('data-dot'),
      li.textContent,
    ]);
    expect(rows).toEqual([
      ['blue', 'fmt1.2.0'],
      ['purple', 'lint'],
      ['yellow', 'docs0.1'],
    ]);
    expect(container.querySelector('[data-section="plugins"] button')?.textContent).toContain('3');
  });
});
