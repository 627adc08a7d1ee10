// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetStore } from '../testing/viewStore';
import { useAppStore } from '../../store/appStore';
import type { AppConfig } from '../../store/types';
import { handleWindowKeyDown } from '../../shortcuts/commands';
import { DEFAULT_SHORTCUTS } from '../../lib/shortcuts';
import { ShortcutEditor } from './ShortcutEditor';

// The page's own window handler, as the application root installs it.
const pageKeys = (e: KeyboardEvent) => void handleWindowKeyDown(e, useAppStore, false);
let updateConfig: ReturnType<typeof vi.fn>;

beforeEach(() => {
  resetStore({ tabs: [], activeTabId: null, panelOpen: true });
  updateConfig = vi.fn(async (c: Partial<AppConfig>) =>
    useAppStore.setState((s) => ({ config: { ...s.config, ...c } })),
  );
  useAppStore.setState({ updateConfig } as never);
  window.addEventListener('keydown', pageKeys);
});
afterEach(() => {
  window.removeEventListener('keydown', pageKeys);
  cleanup();
});

const row = (id: string) => within(document.querySelector<HTMLElement>(`[data-shortcut="${id}"]`)!);

describe('shortcut editor', () => {
  it('records the next real key press before the page sees it, and the shortcut then fires', () => {
    render(<ShortcutEditor />);
    fireEvent.click(row('togglePanel').getByText('Ctrl+B'));
    fireEvent.keyDown(document.body, { key: 'Shift', shiftKey: true });
    expect(row('togglePanel').getByText('Press keys...')).toBeTruthy();
    // Ctrl+J is the page's own "Toggle Claude/Git"; while recording it only gets recorded.
    fireEvent.keyDown(document.body, { key: 'j', ctrlKey: true });
    expect(updateConfig).toHaveBeenCalledTimes(1);
    expect(useAppStore.getState().config.shortcuts.togglePanel).toEqual({
      key: 'j',
      meta: false,
      ctrl: true,
      alt: false,
      shift: false,
    });
    expect(useAppStore.getState().activeInfoTab).toBe('claude');
    expect(row('togglePanel').getByText('Ctrl+J')).toBeTruthy();

    fireEvent.keyDown(document.body, { key: 'j', ctrlKey: true });
    expect(useAppStore.getState().panelOpen).toBe(false);
  });

  it('offers a reset only on the rows the user changed, read back as the settings file holds them', () => {
    // The back end writes every flag of every record, the absent ones as false.
    const stored = Object.fromEntries(
      Object.entries(DEFAULT_SHORTCUTS).map(([id, r]) => [
        id,
        { ctrl: false, alt: false, shift: false, ...r, ...(id === 'clear' ? { key: 'l' } : {}) },
      ]),
    );
    useAppStore.setState((s) => ({ config: { ...s.config, shortcuts: stored } }));
    render(<ShortcutEditor />);
    const resets = [...document.querySelectorAll('[data-shortcut]')]
      .filter((r) => within(r as HTMLElement).queryByLabelText('Reset to default'))
      .map((r) => r.getAttribute('data-shortcut'));
    expect(resets).toEqual(['clear']);
  });

  it('Cancel leaves recording without a change; resets bring the defaults back', () => {
    useAppStore.setState((s) => ({
      config: {
        ...s.config,
        shortcuts: { ...DEFAULT_SHORTCUTS, newTab: { key: 'n', meta: true, alt: false, shift: false } },
      },
    }));
    render(<ShortcutEditor />);
    expect(row('togglePanel').queryByLabelText('Reset to default')).toBeNull();

    fireEvent.click(row('newTab').getByText('Ctrl+N'));
    fireEvent.click(row('newTab').getByText('Cancel'));
    fireEvent.keyDown(document.body, { key: 'q', ctrlKey: true });
    expect(updateConfig).not.toHaveBeenCalled();

    fireEvent.click(row('newTab').getByLabelText('Reset to default'));
    expect(useAppStore.getState().config.shortcuts.newTab).toEqual(DEFAULT_SHORTCUTS.newTab);
    expect(row('newTab').queryByLabelText('Reset to default')).toBeNull();

    useAppStore.setState((s) => ({ config: { ...s.config, shortcuts: { clear: { key: 'l', ctrl: true } } } }));
    fireEvent.click(screen.getByText('Reset All to Defaults'));
    expect(useAppStore.getState().config.shortcuts).toEqual(DEFAULT_SHORTCUTS);
  });
});
