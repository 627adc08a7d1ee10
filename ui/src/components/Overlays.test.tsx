// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { handleWindowKeyDown } from '../shortcuts/commands';
import { useAppStore } from '../store/appStore';
import { Header } from './header/Header';
import { Overlays } from './Overlays';
import { makeTab, resetStore, stubActions, stubMatchMedia } from './testing/viewStore';

const onKey = (e: KeyboardEvent) => void handleWindowKeyDown(e);
beforeEach(() => {
  stubMatchMedia();
  resetStore({ tabs: [makeTab()], activeTabId: 'tab-1' });
  stubActions('searchSessions');
  window.addEventListener('keydown', onKey);
});
afterEach(() => {
  window.removeEventListener('keydown', onKey);
  cleanup();
});

// A key press reaches the page through the focused element (here the body), as in the browser.
const escape = () => fireEvent.keyDown(document.body, { key: 'Escape' });

describe('overlays', () => {
  it.each([
    ['Settings', 'Settings', () => useAppStore.getState().settingsOpen],
    ['Search sessions (⌘F)', 'Search sessions', () => useAppStore.getState().sessionSearchOpen],
  ])('%s opens a box that is on screen, and one Escape closes it and nothing else', (button, title, flag) => {
    render(
      <>
        <Header />
        <Overlays />
      </>,
    );
    fireEvent.click(screen.getByTitle(button));
    expect(screen.getByRole('dialog', { name: title })).toBeTruthy();
    escape();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(flag()).toBe(false);

    // The next Escape is the tab overview's.
    act(() => useAppStore.getState().setOverviewOpen(true));
    expect(screen.getByTestId('tab-overview')).toBeTruthy();
    escape();
    expect(screen.queryByTestId('tab-overview')).toBeNull();
  });

  it.each([
    ['settings', (on: boolean) => useAppStore.getState().setSettingsOpen(on), () => useAppStore.getState().settingsOpen],
    ['session search', (on: boolean) => useAppStore.getState().setSessionSearchOpen(on), () => useAppStore.getState().sessionSearchOpen],
  ])('the %s closes with its close button and with a click beside it', (_name, setOpen, flag) => {
    render(<Overlays />);
    act(() => setOpen(true));
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    expect(flag()).toBe(false);
    act(() => setOpen(true));
    fireEvent.click(screen.getByRole('dialog').parentElement!);
    expect(flag()).toBe(false);
  });
});
