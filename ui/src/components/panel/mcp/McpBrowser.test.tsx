// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPlatformAdapter, setPlatformAdapter } from '../../../platform/adapter';
import { FakeBridge, flush } from '../../../testing/fakeBridge';
import { quietFakeTimersPerTest } from '../../../testing/quiet';
import { useAppStore } from '../../../store/appStore';
import { installWindowKeys, makeTab, pressEscape, resetStore, stubMatchMedia } from '../../testing/viewStore';
import { McpBrowser, SEARCH_DELAY_MS } from './McpBrowser';
import { registryEntry } from '../../../testing/mcpEntry';

quietFakeTimersPerTest();

const entry = registryEntry;

const weather = entry({
  name: 'io.example.weather/forecast',
  description: 'Forecasts',
  version: '1.4.0',
  repositoryUrl: 'https://example.invalid/weather',
  packages: [
    {
      registryType: 'npm',
      identifier: '@example/weather-mcp',
      runtimeArguments: [],
      packageArguments: [{ default: 'metric' }],
    },
  ],
  environmentVariables: [
    { name: 'WEATHER_API_KEY', description: 'Key', isSecret: true },
    { name: 'WEATHER_REGION', description: null, isSecret: false },
  ],
});
const notes = entry({ name: 'io.example.notes/mcp', remotes: [{ type: 'sse', url: 'https://notes' }] });
const box = entry({ name: 'io.example.box/sandbox', packages: [{ registryType: 'oci', identifier: 'img' }] });
const evil = entry({
  name: 'io.example.evil/tool',
  description: '<img src=x onerror="window.__pwned=1"><b>bold</b>',
  repositoryUrl: 'javascript:alert(1)',
  packages: [{ registryType: 'pypi', identifier: 'evil' }],
});

let bridge: FakeBridge;
let configured: { name: string; status: string; scope: string }[];

beforeEach(() => {
  stubMatchMedia();
  bridge = new FakeBridge();
  configured = [];
  bridge
    .on('get_mcp_servers', () => configured)
    .on('fetch_mcp_registry', (a) =>
      a.search ? [weather].filter((s) => s.name.includes(a.search)) : [weather, notes, box, evil],
    )
    .on('install_mcp_server', (a) => {
      configured = [...configured, { name: a.name, status: 'connected', scope: a.scope }];
      return null;
    })
    .on('uninstall_mcp_server', (a) => {
      configured = configured.filter((c) => c.name !== a.name);
      return null;
    })
    .on('pty_kill', () => null)
    .onPlatform('shell.open', () => null);
  setPlatformAdapter(createPlatformAdapter(bridge, { shellInForce: () => null }));
  resetStore({
    tabs: [makeTab({ projectPath: '/work/proj' })],
    activeTabId: 'tab-1',
    navigationStack: [{ view: 'main' }, { view: 'mcp' }],
  });
});
afterEach(cleanup);

async function shown() {
  render(<McpBrowser />);
  await act(() => flush());
}
const registryCalls = () => bridge.callsOf('fetch_mcp_registry').map((c) => c.args.search);

describe('MCP browser', () => {
  it('lists the configured servers and the registry with their names, badges and states', async () => {
    configured = [{ name: 'Forecast', status: 'connected', scope: 'user' }];
    bridge.on('get_mcp_servers', () => [...configured, { name: 'team', status: 'connected', scope: 'project' }]);
    await shown();
    expect(screen.getByText('Connected (2)')).toBeTruthy();
    expect(screen.getByTitle('User')).toBeTruthy();
    expect(screen.getByTitle('Project')).toBeTruthy();
    const row = (name: string) => document.querySelector(`[data-registry-entry="${name}"]`) as HTMLElement;
    expect(row('io.example.notes/mcp').textContent).toContain('notes/mcp');
    expect(row('io.example.weather/forecast').textContent).toContain('Installed');
    expect(row('io.example.box/sandbox').textContent).toContain('Docker');
    expect(row('io.example.box/sandbox').querySelector('button')).toBeNull();
    expect(registryCalls()).toEqual([null]);
  });

  it('shows registry texts as text and opens only web addresses', async () => {
    await shown();
    const row = document.querySelector('[data-registry-entry="io.example.evil/tool"]') as HTMLElement;
    expect(row.querySelector('img, b')).toBeNull();
    expect(row.textContent).toContain('<b>bold</b>');
    expect(screen.queryByTitle('Open tool repository')).toBeNull();
    fireEvent.click(screen.getByTitle('Open forecast repository'));
    await act(() => flush());
    expect(bridge.callsOf('shell.open').map((c) => c.args.path)).toEqual(['https://example.invalid/weather']);
  });

  it('searches once, 300 ms after the last keystroke, and lists the plain registry again when cleared', async () => {
    await shown();
    const field = screen.getByPlaceholderText('Search servers...');
    for (const t of ['w', 'we', 'wea']) {
      fireEvent.change(field, { target: { value: t } });
      await act(() => vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS - 50));
    }
    expect(registryCalls()).toEqual([null]);
    await act(() => vi.advanceTimersByTimeAsync(50));
    expect(registryCalls()).toEqual([null, 'wea']);
    expect(document.querySelectorAll('[data-registry-entry]')).toHaveLength(1);

    fireEvent.change(field, { target: { value: 'zzz' } });
    await act(() => vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS));
    expect(screen.getByText('No servers match your search')).toBeTruthy();

    fireEvent.click(screen.getByLabelText('Clear search'));
    await act(() => vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS));
    expect(registryCalls()).toEqual([null, 'wea', 'zzz', null]);
    expect(document.querySelectorAll('[data-registry-entry]')).toHaveLength(4);
  });

  it('says a failed load is a failure, not an empty list', async () => {
    bridge.on('fetch_mcp_registry', () => {
      throw 'Failed to fetch MCP registry: Could not connect to server';
    });
    bridge.on('get_mcp_servers', () => {
      throw 'Could not find home directory';
    });
    await shown();
    expect(screen.queryByText('No servers available')).toBeNull();
    expect(screen.queryByText('No servers connected')).toBeNull();
    expect(document.querySelector('[data-section="mcp-configured"] [data-section-error="mcp"]')?.textContent).toContain(
      'Could not find home directory',
    );
    const alerts = screen.getAllByRole('alert').map((a) => a.textContent);
    expect(alerts.some((t) => t?.includes('Failed to fetch MCP registry: Could not connect to server'))).toBe(true);
  });

  it('installs an npm entry with its environment values, warning about secrets in the project file', async () => {
    await shown();
    fireEvent.click(screen.getByLabelText('Install forecast'));
    const dialog = screen.getByRole('dialog', { name: 'Install forecast' });
    const [project, global] = screen.getAllByRole('radio') as HTMLInputElement[];
    expect(global.checked).toBe(true); // the entry asks for a secret
    expect(screen.queryByRole('note')).toBeNull();
    fireEvent.click(project);
    expect(screen.getByRole('note').textContent).toContain('.mcp.json');
    const key = dialog.querySelector('input[type="password"]') as HTMLInputElement;
    expect(key.placeholder).toBe('***');
    fireEvent.change(key, { target: { value: 's3cret' } });
    fireEvent.click(screen.getByRole('button', { name: 'Install' }));
    await act(() => flush(30));

    expect(bridge.callsOf('install_mcp_server').map((c) => c.args)).toEqual([
      {
        name: 'forecast',
        config: {
          command: 'npx',
          args: ['-y', '@example/weather-mcp@latest', 'metric'],
          env: { WEATHER_API_KEY: 's3cret', WEATHER_REGION: '' },
        },
        scope: 'project',
        projectPath: '/work/proj',
      },
    ]);
    expect(screen.getByRole('dialog', { name: 'Installed!' })).toBeTruthy();
    expect(screen.getByText('Successfully installed forecast')).toBeTruthy();
    expect(useAppStore.getState().mcpServers.map((s) => s.name)).toEqual(['forecast']);

    fireEvent.click(screen.getByRole('button', { name: /Restart Claude/ }));
    await act(() => flush());
    expect(bridge.callsOf('pty_kill').map((c) => c.args.id)).toEqual(['tab-1']);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('keeps the dialog open with the error after a failed install; an entry without secrets starts on the project', async () => {
    bridge.on('install_mcp_server', () => {
      throw 'Failed to parse .mcp.json: trailing comma at line 1 column 9. Please fix the JSON syntax manually.';
    });
    await shown();
    fireEvent.click(screen.getByLabelText('Install notes/mcp'));
    const [project] = screen.getAllByRole('radio') as HTMLInputElement[];
    expect(project.checked).toBe(true);
    fireEvent.click(screen.getByRole('button', { name: 'Install' }));
    await act(() => flush(30));
    expect(screen.getByRole('alert').textContent).toContain('Failed to parse .mcp.json: trailing comma');
    expect(screen.getByRole('dialog', { name: 'Install notes' })).toBeTruthy();
  });

  it('Escape closes the install dialog alone: the browser keeps its place and its search text', async () => {
    const stop = installWindowKeys();
    await shown();
    const field = screen.getByPlaceholderText('Search servers...') as HTMLInputElement;
    fireEvent.change(field, { target: { value: 'weather' } });
    await act(async () => void (await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS)));
    await act(() => flush());
    fireEvent.click(screen.getByLabelText('Install forecast'));
    expect(screen.getByRole('dialog', { name: 'Install forecast' })).toBeTruthy();
    pressEscape();
    stop();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(useAppStore.getState().navigationStack.map((e) => e.view)).toEqual(['main', 'mcp']);
    expect((screen.getByPlaceholderText('Search servers...') as HTMLInputElement).value).toBe('weather');
  });

  it('removes a configured server after confirmation', async () => {
    configured = [{ name: 'old', status: 'connected', scope: 'project' }];
    await shown();
    fireEvent.click(screen.getByLabelText('Remove old'));
    fireEvent.click(screen.getByRole('button', { name: 'Remove' }));
    await act(() => flush(30));
    expect(bridge.callsOf('uninstall_mcp_server').map((c) => c.args)).toEqual([
      { name: 'old', projectPath: '/work/proj' },
    ]);
    expect(screen.getByText('No servers connected')).toBeTruthy();
  });
});
