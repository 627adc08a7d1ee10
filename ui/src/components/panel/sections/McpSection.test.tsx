// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { createPlatformAdapter, setPlatformAdapter } from '../../../platform/adapter';
import { useAppStore } from '../../../store/appStore';
import { FakeBridge, flush } from '../../../testing/fakeBridge';
import { quietFakeTimersPerTest } from '../../../testing/quiet';
import { makeTab, resetStore, stubMatchMedia } from '../../testing/viewStore';
import { McpSection } from './ListSections';

quietFakeTimersPerTest();

let bridge: FakeBridge;
let servers: { name: string; status: string; scope: string }[];

beforeEach(() => {
  stubMatchMedia();
  servers = [
    { name: 'weather', status: 'connected', scope: 'user' },
    { name: 'team', status: 'connected', scope: 'project' },
    { name: 'idle', status: 'stopped', scope: 'project' },
  ];
  bridge = new FakeBridge()
    .on('get_mcp_servers', () => servers)
    .on('uninstall_mcp_server', (a) => {
      servers = servers.filter((s) => s.name !== a.name);
      return null;
    });
  setPlatformAdapter(createPlatformAdapter(bridge, { shellInForce: () => null }));
  resetStore({
    tabs: [makeTab({ projectPath: '/work/proj' })],
    activeTabId: 'tab-1',
    expandedSections: new Set(['mcp']),
  });
});
afterEach(cleanup);

async function shown() {
  const r = render(<McpSection />);
  await act(() => flush());
  return r;
}

describe('MCP section', () => {
  it('counts the connected servers, lists them all with their scope, and opens the MCP browser', async () => {
    const { container } = await shown();
    expect(container.querySelector('[data-section="mcp"] button[aria-expanded]')?.textContent).toBe('MCP2');
    expect(screen.getByText('idle')).toBeTruthy();
    expect(screen.getAllByTitle('Project')).toHaveLength(2);
    expect(screen.getAllByTitle('User')).toHaveLength(1);
    expect(bridge.callsOf('get_mcp_servers').map((c) => c.args.projectPath)).toEqual(['/work/proj']);
    fireEvent.click(screen.getByLabelText('Settings'));
    expect(useAppStore.getState().navigationStack.at(-1)).toEqual({ view: 'mcp' });
  });

  it('removes a server after confirmation, from the active project', async () => {
    await shown();
    const row = screen.getByText('team').closest('li') as HTMLElement;
    fireEvent.click(row.querySelector('button[title="Remove"]') as HTMLElement);
    expect(screen.getByText('Are you sure you want to remove "team"?')).toBeTruthy();
    fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Remove' }));
    await act(() => flush(30));
    expect(bridge.callsOf('uninstall_mcp_server').map((c) => c.args)).toEqual([
      { name: 'team', projectPath: '/work/proj' },
    ]);
    expect(screen.queryByText('team')).toBeNull();
  });

  it('keeps the list when a removal fails', async () => {
    bridge.on('uninstall_mcp_server', () => {
      throw "MCP server 'team' not found";
    });
    await shown();
    fireEvent.click(screen.getByText('team').closest('li')!.querySelector('button[title="Remove"]') as HTMLElement);
    fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Remove' }));
    await act(() => flush(30));
    expect(screen.getByText('team')).toBeTruthy();
    expect(bridge.callsOf('get_mcp_servers')).toHaveLength(1);
  });
});
