// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setPlatformAdapter, type PlatformAdapter } from '../../platform/adapter';
import { useAppStore } from '../../store/appStore';
import type { AppConfig } from '../../store/types';
import { resetStore } from '../testing/viewStore';
import { SettingsDialog } from './SettingsDialog';

let updateConfig: ReturnType<typeof vi.fn>;
let adapter: Record<string, ReturnType<typeof vi.fn>>;
const platform = (name: string) => vi.spyOn(navigator, 'platform', 'get').mockReturnValue(name);

beforeEach(() => {
  resetStore({ settingsOpen: true });
  updateConfig = vi.fn(async (c: Partial<AppConfig>) =>
    useAppStore.setState((s) => ({ config: { ...s.config, ...c } })),
  );
  useAppStore.setState({ updateConfig } as never);
  adapter = {
    requestNotificationPermission: vi.fn(async () => false),
    startRemoteServer: vi.fn(async () => ({ port: 4321, token: 'abcdefgh12345678wxyz', url: 'http://127.0.0.1:4321' })),
    stopRemoteServer: vi.fn(async () => undefined),
    getRemoteServerInfo: vi.fn(async () => null),
    setWindowVibrancy: vi.fn(async () => undefined),
    openUrl: vi.fn(async () => undefined),
    getConfinementNotice: vi.fn(async () => ''),
  };
  setPlatformAdapter(adapter as unknown as PlatformAdapter);
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const openTab = (label: string) => fireEvent.click(screen.getByRole('tab', { name: label }));
// Lets the dialog's loads answer: every promise callback runs before a timer does.
const settle = () => act(() => new Promise<void>((r) => setTimeout(r, 0)));
const config = () => useAppStore.getState().config;

describe('settings dialog', () => {
  it('writes each change at once and reopens on the tab it was left on', () => {
    const { rerender } = render(<SettingsDialog />);
    fireEvent.click(screen.getByLabelText('Light'));
    expect(updateConfig).toHaveBeenLastCalledWith({ theme: 'light' });
    fireEvent.click(screen.getByRole('switch', { name: 'Agent Teams' }));
    expect(config().enableAgentTeams).toBe(true);
    fireEvent.change(screen.getByDisplayValue('VS Code'), { target: { value: 'custom' } });
    fireEvent.change(screen.getByPlaceholderText('e.g., vim +{line} {file}'), {
      target: { value: 'vim +{line} {file}' },
    });
    expect(config().externalEditorCommand).toBe('vim +{line} {file}');

    openTab('Display');
    for (const id of ['context', 'model'])
      fireEvent.click(within(document.querySelector(`[data-header-item="${id}"]`)!).getByRole('checkbox'));
    expect(screen.getByTestId('header-preview').textContent).toBe('No items selected');
    fireEvent.click(within(document.querySelector('[data-header-item="cost"]')!).getByRole('checkbox'));
    expect(config().headerDisplayItems).toEqual(['cost']);

    act(() => useAppStore.getState().setSettingsOpen(false));
    rerender(<SettingsDialog />);
    expect(screen.queryByTestId('settings-dialog')).toBeNull();
    act(() => useAppStore.setState({ settingsOpen: true }));
    expect(screen.getByRole('tab', { name: 'Display' }).getAttribute('aria-selected')).toBe('true');
  });

  it('closes on Escape, also from a field, and on the backdrop', () => {
    render(<SettingsDialog />);
    openTab('Remote');
    fireEvent.keyDown(screen.getByPlaceholderText('0 (auto)'), { key: 'Escape' });
    expect(useAppStore.getState().settingsOpen).toBe(false);
    act(() => useAppStore.setState({ settingsOpen: true }));
    fireEvent.click(screen.getByTestId('settings-backdrop'));
    expect(useAppStore.getState().settingsOpen).toBe(false);
  });

  it('turns desktop notifications on only with the permission', async () => {
    render(<SettingsDialog />);
    openTab('Notifications');
    const sw = screen.getByRole('switch', { name: 'Desktop Notifications' });
    await act(async () => fireEvent.click(sw));
    expect(config().notifyOnComplete).toBe(false);
    expect(
      screen.getByText('Notification permission denied. Please enable notifications in System Settings.'),
    ).toBeTruthy();
    adapter.requestNotificationPermission.mockResolvedValue(true);
    await act(async () => fireEvent.click(sw));
    expect(config().notifyOnComplete).toBe(true);
    expect(screen.queryByText(/permission denied/)).toBeNull();
  });

  it.each([
    ['Linux', false],
    ['Win32', true],
  ])('on %s the shell and WSL controls are shown: %s', (name, shown) => {
    platform(name);
    render(<SettingsDialog />);
    openTab('Terminal');
    expect(!!screen.queryByText('Default Shell')).toBe(shown);
    if (!shown) return;
    const select = screen.getByDisplayValue('PowerShell');
    fireEvent.change(select, { target: { value: 'powershell' } });
    expect(screen.queryByTestId('shell-restart-notice')).toBeNull();
    fireEvent.change(select, { target: { value: 'wsl' } });
    expect(screen.getByTestId('shell-restart-notice').textContent).toBe('Restart the app to apply the shell change.');
    expect(updateConfig).toHaveBeenLastCalledWith({ defaultShell: 'wsl' });
    fireEvent.change(screen.getByPlaceholderText('e.g., Ubuntu, Ubuntu-22.04'), { target: { value: 'Debian' } });
    expect(config().wslDistro).toBe('Debian');
  });

  const NOTICE = 'Confinement of repository reads: not available on this kernel';
  it.each([
    ['the kernel cannot confine git', () => Promise.resolve(NOTICE), [NOTICE]],
    ['it can', () => Promise.resolve(''), []],
    ['the notice cannot be loaded', () => Promise.reject('Command get_confinement_notice not found'), []],
  ])('when %s, the line above the tabs reads %j on every tab', async (_case, answer, shown) => {
    adapter.getConfinementNotice.mockImplementation(answer);
    render(<SettingsDialog />);
    await settle();
    const lines = () => screen.queryAllByTestId('confinement-notice').map((e) => e.textContent);
    expect(lines()).toEqual(shown);
    openTab('Remote');
    expect(lines()).toEqual(shown);
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('starts the server on the automatic port, shows its address, and shows a failure', async () => {
    render(<SettingsDialog />);
    openTab('Remote');
    fireEvent.change(screen.getByPlaceholderText('0 (auto)'), { target: { value: 'abc' } });
    expect(config().remoteAccessPort).toBe(0);
    await act(async () => fireEvent.click(screen.getByRole('switch', { name: 'Remote Access' })));
    expect(adapter.startRemoteServer).toHaveBeenCalledWith(null);
    expect(config().enableRemoteAccess).toBe(true);
    const shown = [...document.querySelectorAll('[data-remote-row] input')].map((e) => (e as HTMLInputElement).value);
    expect(shown).toEqual(['http://127.0.0.1:4321', 'abcdefgh...wxyz', 'http://127.0.0.1:4321?token=abcd...']);
    // The tab names only addresses the server holds: a name such as "localhost" could lead elsewhere.
    const help = screen.getByText(/only listens on/).textContent ?? '';
    expect(help).toContain('127.0.0.1');
    expect(help).not.toContain('localhost');

    await act(async () => fireEvent.click(screen.getByRole('switch', { name: 'Remote Access' })));
    expect(adapter.stopRemoteServer).toHaveBeenCalled();
    expect(document.querySelector('[data-remote-row]')).toBeNull();

    adapter.startRemoteServer.mockRejectedValue('start_remote_server is not built yet');
    fireEvent.change(screen.getByPlaceholderText('0 (auto)'), { target: { value: '8080' } });
    await act(async () => fireEvent.click(screen.getByRole('switch', { name: 'Remote Access' })));
    expect(adapter.startRemoteServer).toHaveBeenLastCalledWith(8080);
    expect(screen.getByTestId('remote-error').textContent).toBe('start_remote_server is not built yet');
    expect(config().enableRemoteAccess).toBe(true);
    expect(document.querySelector('[data-remote-row]')).toBeNull();
  });
});
