// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState, type ReactNode } from 'react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { handleMenuEvent, handleWindowKeyDown } from '../shortcuts/commands';
import { useAppStore } from '../store/appStore';
import { Header } from './header/Header';
import { Overlays } from './Overlays';
import { makeTab, resetStore, stubActions, stubMatchMedia } from './testing/viewStore';
import { registryEntry } from '../testing/mcpEntry';
import { ConfirmDialog } from './ConfirmDialog';
import { CommitDialog } from './git/CommitDialog';
import { DiffViewer } from './git/DiffViewer';
import { McpInstallDialog } from './panel/mcp/McpInstallDialog';
import { SkillInstallDialog } from './panel/browsers/SkillInstallDialog';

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

  it('gives the keyboard back to the button that opened it', () => {
    render(
      <>
        <Header />
        <Overlays />
      </>,
    );
    const gear = screen.getByTitle('Settings');
    gear.focus();
    fireEvent.click(gear);
    expect(screen.getByRole('dialog', { name: 'Settings' }).contains(document.activeElement)).toBe(true);
    escape();
    expect(document.activeElement).toBe(gear);
  });

  it.each([
    [
      'settings',
      (on: boolean) => useAppStore.getState().setSettingsOpen(on),
      () => useAppStore.getState().settingsOpen,
    ],
    [
      'session search',
      (on: boolean) => useAppStore.getState().setSessionSearchOpen(on),
      () => useAppStore.getState().sessionSearchOpen,
    ],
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

// While it lives, what its parent would show; its close unmounts it.
function Closable({ children }: { children: (close: () => void) => ReactNode }) {
  const [open, setOpen] = useState(true);
  return open ? <>{children(() => setOpen(false))}</> : null;
}

// With any overlay on screen, no shortcut or menu item opens another beneath it (where Escape
// would close it unseen): the one on screen stays the only one, and Escape closes it.
describe('a shortcut while an overlay is open', () => {
  const server = registryEntry({ name: 'io.example/weather', remotes: [{ type: 'sse', url: 'https://w' }] });
  const OPEN: [string, () => void][] = [
    ['the settings', () => useAppStore.setState({ settingsOpen: true })],
    ['the tab overview', () => useAppStore.setState({ overviewOpen: true })],
    ['the session search', () => useAppStore.setState({ sessionSearchOpen: true })],
    ['the diff viewer', () => useAppStore.setState({ diffViewOpen: true })],
    ['the commit dialog', () => useAppStore.setState({ commitModalOpen: true })],
    [
      'a confirmation',
      () =>
        render(
          <Closable>
            {(close) => <ConfirmDialog open title="Delete Skill" message="Sure?" onConfirm={close} onCancel={close} />}
          </Closable>,
        ),
    ],
    [
      'an install dialog',
      () => render(<Closable>{(close) => <McpInstallDialog server={server} onClose={close} />}</Closable>),
    ],
  ];
  const KEYS: [string, () => void][] = [
    ['Ctrl+,', () => fireEvent.keyDown(document.body, { key: ',', ctrlKey: true })],
    ['Ctrl+Shift+A', () => fireEvent.keyDown(document.body, { key: 'A', ctrlKey: true, shiftKey: true })],
    ['Ctrl+F', () => fireEvent.keyDown(document.body, { key: 'f', ctrlKey: true })],
    ['Ctrl+Shift+G', () => fireEvent.keyDown(document.body, { key: 'G', ctrlKey: true, shiftKey: true })],
    ['the menu\'s "settings"', () => handleMenuEvent('settings')],
    ['the menu\'s "tab_overview"', () => handleMenuEvent('tab_overview')],
  ];
  const FLAGS = ['settingsOpen', 'overviewOpen', 'sessionSearchOpen', 'diffViewOpen', 'commitModalOpen'] as const;
  const flags = () => FLAGS.filter((f) => useAppStore.getState()[f]);
  const onScreen = () =>
    document.querySelectorAll('[role="dialog"], [data-testid="tab-overview"], [data-testid="diff-viewer"]').length;

  it.each(OPEN)('%s: each opens nothing, and Escape closes what is on screen', (_name, open) => {
    stubActions('loadGitDiff', 'loadGitStatus');
    render(
      <>
        <Overlays />
        <DiffViewer />
        <CommitDialog />
      </>,
    );
    act(open);
    const before = flags();
    expect(onScreen()).toBe(1);
    for (const [key, press] of KEYS) {
      act(press);
      // A toggle may close its own overlay; then it is opened again for the next key.
      if (flags().length < before.length) act(open);
      expect([key, flags()]).toEqual([key, before]);
      expect([key, onScreen()]).toEqual([key, 1]);
    }
    escape();
    expect(onScreen()).toBe(0);
  });

  it('with none open, the same keys open their overlay on top of the page', () => {
    stubActions('loadGitDiff');
    render(
      <>
        <Overlays />
        <DiffViewer />
      </>,
    );
    act(() => void fireEvent.keyDown(document.body, { key: 'G', ctrlKey: true, shiftKey: true }));
    expect(flags()).toEqual(['diffViewOpen']);
    escape();
    act(() => void fireEvent.keyDown(document.body, { key: ',', ctrlKey: true }));
    expect(flags()).toEqual(['settingsOpen']);
  });
});

// An overlay opened from a terminal gives the keyboard back to it, however it closes.
describe('the keyboard after an overlay', () => {
  const close = {
    escape,
    'its close button': () => fireEvent.click(screen.getByRole('button', { name: 'Close' })),
    'a click beside it': () => fireEvent.click(screen.getByRole('dialog').parentElement!),
  };
  const search = () => useAppStore.getState().setSessionSearchOpen(true);
  const CASES: [string, keyof typeof close, () => void][] = [
    ['the settings', 'escape', () => useAppStore.setState({ settingsOpen: true })],
    ['the tab overview', 'escape', () => useAppStore.setState({ overviewOpen: true })],
    ['the diff viewer', 'escape', () => useAppStore.setState({ diffViewOpen: true })],
    ['the commit dialog', 'escape', () => useAppStore.setState({ commitModalOpen: true })],
    ['the session search', 'escape', search],
    ['the session search', 'its close button', search],
    ['the session search', 'a click beside it', search],
  ];

  it.each(CASES)('%s closed with %s', (_name, way, open) => {
    stubActions('loadGitDiff', 'loadGitStatus');
    render(
      <>
        <div className="xterm">
          <textarea aria-label="Terminal input" />
        </div>
        <Overlays />
        <DiffViewer />
        <CommitDialog />
      </>,
    );
    const terminal = screen.getByLabelText('Terminal input');
    terminal.focus();
    act(open);
    expect(document.activeElement).not.toBe(terminal);
    act(close[way]);
    expect(
      document.querySelectorAll('[role="dialog"], [data-testid="diff-viewer"], [data-testid="tab-overview"]').length,
    ).toBe(0);
    expect(document.activeElement).toBe(terminal);
  });
});

// Every overlay holds the keyboard: it opens with it on its first control (or the field or button
// it is about), Tab and Shift+Tab go round its own controls and never onto the terminal beneath,
// and a pane beneath that asks for the keyboard does not get it.
describe('the keyboard inside an overlay', () => {
  const server = registryEntry({
    name: 'io.example/weather',
    remotes: [{ type: 'sse', url: 'https://w' }],
    environmentVariables: [{ name: 'KEY', description: null, isSecret: false }],
  });
  const skill = { source: 'o/r', skillId: 'lint', name: 'lint', installs: 3, installsYesterday: 0, change: 0 };
  const dialog = (name: string) => () => screen.getByRole('dialog', { name });
  // What opens it, its box, and the control the keyboard is on once it is open.
  const CASES: [string, () => void, () => HTMLElement, () => HTMLElement][] = [
    [
      'the settings',
      () => useAppStore.setState({ settingsOpen: true }),
      dialog('Settings'),
      () => screen.getByRole('tab', { name: 'General' }),
    ],
    [
      'the session search',
      () => useAppStore.setState({ sessionSearchOpen: true }),
      dialog('Search sessions'),
      () => screen.getByPlaceholderText('Search sessions...'),
    ],
    [
      'the commit dialog',
      () => useAppStore.setState({ commitModalOpen: true }),
      dialog('Commit Changes'),
      () => screen.getByPlaceholderText('Enter commit message...'),
    ],
    [
      'a confirmation',
      () =>
        render(
          <Closable>
            {(close) => <ConfirmDialog open title="Delete Skill" message="Sure?" onConfirm={close} onCancel={close} />}
          </Closable>,
        ),
      dialog('Delete Skill'),
      () => screen.getByRole('button', { name: 'Delete' }),
    ],
    [
      'the MCP install dialog',
      () => render(<Closable>{(close) => <McpInstallDialog server={server} onClose={close} />}</Closable>),
      dialog('Install weather'),
      () => screen.getByRole('button', { name: 'Close' }),
    ],
    [
      'the skill install dialog',
      () => render(<Closable>{(close) => <SkillInstallDialog entry={skill} onClose={close} />}</Closable>),
      dialog('Install lint'),
      () => screen.getByRole('button', { name: 'Close' }),
    ],
    [
      'the tab overview',
      () => useAppStore.setState({ overviewOpen: true }),
      () => screen.getByText('All Sessions').parentElement!.parentElement!,
      () => screen.getByRole('button', { name: 'Close' }),
    ],
    [
      'the diff viewer',
      () => useAppStore.setState({ diffViewOpen: true }),
      () => screen.getByTestId('diff-viewer').querySelector<HTMLElement>('.diff-sheet')!,
      () => screen.getByTestId('diff-viewer').querySelector<HTMLElement>('.diff-sheet button')!,
    ],
  ];
  const tab = (back = false) =>
    fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Tab', shiftKey: back });

  it.each(CASES)('%s', (_name, open, boxOf, first) => {
    stubActions('loadGitDiff', 'loadGitStatus');
    render(
      <>
        <div className="xterm">
          <textarea aria-label="Terminal input" />
        </div>
        <Overlays />
        <DiffViewer />
        <CommitDialog />
      </>,
    );
    const terminal = screen.getByLabelText('Terminal input');
    terminal.focus();
    act(open);
    const box = boxOf();
    expect(document.activeElement).toBe(first());
    for (const back of [false, true]) {
      // Round the box and back to where it started, never leaving it.
      const seen: Element[] = [];
      do {
        tab(back);
        expect(box.contains(document.activeElement)).toBe(true);
        seen.push(document.activeElement!);
      } while (document.activeElement !== first() && seen.length < 100);
      expect(document.activeElement).toBe(first());
      expect(new Set(seen).size).toBe(seen.length);
    }
    // A terminal beneath asking for the keyboard (a pane made anew, a tab switched to).
    act(() => terminal.focus());
    expect(document.activeElement).toBe(first());
  });
});
