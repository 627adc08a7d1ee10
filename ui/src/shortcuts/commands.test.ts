import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeBackend, storeOn, type FakeBackend } from '../testing/fakeBackend';
import { flush } from '../testing/fakeBridge';
import { quietFakeTimersPerTest } from '../testing/quiet';
import { pushLayer } from '../lib/overlayStack';
import { SHORTCUT_ACTIONS, type ShortcutRecord } from '../lib/shortcuts';
import type { AppStore } from '../store/appStore';
import { handleMenuEvent, handleTerminalKey, handleWindowKeyDown } from './commands';

quietFakeTimersPerTest();
let fb: FakeBackend;
beforeEach(() => {
  fb = fakeBackend();
});

async function withTabs(n: number) {
  for (let i = 1; i <= n; i++) fb.folders.add(`/p${i}`);
  fb.files.set('powershell', {
    savedTabs: Array.from({ length: n }, (_, i) => ({
      id: `T${i + 1}`,
      title: `p${i + 1}`,
      projectPath: `/p${i + 1}`,
    })),
    activeTabId: 'T1',
  });
  const store = storeOn(fb);
  const done = store.getState().initialize();
  await vi.advanceTimersByTimeAsync(200);
  await done;
  return store;
}

const key = (k: string, mods: Record<string, unknown> = {}) => ({
  key: k,
  code: '',
  ctrlKey: false,
  metaKey: false,
  altKey: false,
  shiftKey: false,
  target: { tagName: 'DIV' },
  preventDefault: vi.fn(),
  ...mods,
});

describe('window shortcuts', () => {
  it('Ctrl+B toggles the panel, except inside a text field', async () => {
    const store = await withTabs(1);
    const e = key('b', { ctrlKey: true });
    expect(handleWindowKeyDown(e, store, false)).toBe('togglePanel');
    expect(e.preventDefault).toHaveBeenCalled();
    expect(store.getState().panelOpen).toBe(false);
    for (const tagName of ['INPUT', 'textarea', 'SELECT'])
      handleWindowKeyDown(key('b', { ctrlKey: true, target: { tagName } }), store, false);
    expect(store.getState().panelOpen).toBe(false);
  });

  it('Ctrl+1 activates the first tab; Ctrl+5 with two tabs does nothing', async () => {
    const store = await withTabs(2);
    store.getState().setActiveTab('T2');
    handleWindowKeyDown(key('1', { ctrlKey: true }), store, false);
    expect(store.getState().activeTabId).toBe('T1');
    handleWindowKeyDown(key('5', { ctrlKey: true }), store, false);
    expect(store.getState().activeTabId).toBe('T1');
  });

  it('Ctrl+Alt+Left on the first tab wraps to the last; Ctrl+Alt+Right on the last to the first', async () => {
    const store = await withTabs(3);
    handleWindowKeyDown(key('ArrowLeft', { ctrlKey: true, altKey: true }), store, false);
    expect(store.getState().activeTabId).toBe('T3');
    handleWindowKeyDown(key('ArrowRight', { ctrlKey: true, altKey: true }), store, false);
    expect(store.getState().activeTabId).toBe('T1');
  });

  it('Escape closes the settings dialog only, then the overview, then goes back one view', async () => {
    const store = await withTabs(1);
    const s = store.getState();
    s.setSettingsOpen(true);
    s.setOverviewOpen(true);
    s.pushNavigation({ view: 'mcp' });
    const esc = key('Escape');
    expect(handleWindowKeyDown(esc, store, false)).toBe('escape');
    expect(esc.preventDefault).not.toHaveBeenCalled();
    expect([store.getState().settingsOpen, store.getState().overviewOpen]).toEqual([false, true]);
    handleWindowKeyDown(key('Escape'), store, false);
    expect(store.getState().overviewOpen).toBe(false);
    handleWindowKeyDown(key('Escape'), store, false);
    handleWindowKeyDown(key('Escape'), store, false);
    expect(store.getState().navigationStack).toEqual([{ view: 'main' }]);
  });

  it('an edited shortcut replaces its default', async () => {
    const store = await withTabs(1);
    await store.getState().updateConfig({
      shortcuts: { ...store.getState().config.shortcuts, togglePanel: { key: 'x', ctrl: true, shift: true } },
    });
    expect(handleWindowKeyDown(key('b', { ctrlKey: true }), store, false)).toBeNull();
    expect(handleWindowKeyDown(key('X', { ctrlKey: true, shiftKey: true }), store, false)).toBe('togglePanel');
  });
});

describe('terminal keys', () => {
  it('plain keys and Shift+digits go to the terminal; shortcuts are taken', async () => {
    const store = await withTabs(2);
    expect(handleTerminalKey(key('b'), store, false)).toBe(false);
    expect(handleTerminalKey(key('c', { ctrlKey: true }), store, false)).toBe(false);
    expect(handleTerminalKey(key('2', { ctrlKey: true, shiftKey: true }), store, false)).toBe(false);
    expect(handleTerminalKey(key('2', { ctrlKey: true }), store, false)).toBe(true);
    expect(store.getState().activeTabId).toBe('T2');
    expect(handleTerminalKey(key('d', { ctrlKey: true }), store, false)).toBe(true);
    expect(store.getState().tabs[1].splits).toHaveLength(2);
  });
  it('on macOS Command+B stays in the terminal, Command+D splits', async () => {
    const store = await withTabs(1);
    expect(handleTerminalKey(key('b', { metaKey: true }), store, true)).toBe(false);
    expect(store.getState().panelOpen).toBe(true);
    expect(handleTerminalKey(key('d', { metaKey: true }), store, true)).toBe(true);
  });
});

describe('menu commands', () => {
  it('"open_folder" with a project in the active tab opens a second tab; a cancelled dialog changes nothing', async () => {
    const store = await withTabs(1);
    const answers: (string | null)[] = [null, '/p9'];
    fb.bridge.onPlatform('dialog.open', () => answers.shift() ?? null);
    handleMenuEvent('open_folder', {}, store);
    await flush();
    expect(store.getState().tabs).toHaveLength(1);
    handleMenuEvent('open_folder', {}, store);
    await flush();
    expect(store.getState().tabs.map((t) => t.projectPath)).toEqual(['/p1', '/p9']);
    expect(fb.bridge.callsOf('dialog.open')[0].args).toMatchObject({ directory: true, title: 'Select Project Folder' });
  });

  it('maps ids to actions and ignores unknown ones', async () => {
    const store = await withTabs(2);
    const checks: string[] = [];
    handleMenuEvent('next_tab', {}, store);
    expect(store.getState().activeTabId).toBe('T2');
    handleMenuEvent('toggle_panel', {}, store);
    handleMenuEvent('tab_overview', {}, store);
    handleMenuEvent('settings', {}, store);
    handleMenuEvent('check_updates', { checkForUpdates: () => checks.push('check') }, store);
    handleMenuEvent('format_disk', {}, store);
    const s = store.getState();
    expect([s.panelOpen, s.overviewOpen, s.settingsOpen]).toEqual([false, true, true]);
    expect(checks).toEqual(['check']);
  });
});

describe('failures of what the keys type', () => {
  it.each([
    ['Ctrl+Shift+C', key('C', { ctrlKey: true, shiftKey: true }), '/compact'],
    ['Ctrl+K', key('k', { ctrlKey: true }), '/clear'],
    ['Ctrl+M', key('m', { ctrlKey: true }), '/memory'],
  ])(
    "%s that cannot reach the terminal says so on the active tab's terminal; the next that works takes it away",
    async (_name, e, command) => {
      const store = await withTabs(1);
      let fail = true;
      fb.bridge.on('pty_write', (a) => {
        if (fail) throw 'PTY not found';
        fb.typed.push({ id: a.id, data: a.data });
      });
      handleWindowKeyDown(e, store, false);
      await flush();
      expect(store.getState().failures).toEqual({
        'terminal:T1': `Could not send ${command} to the terminal: PTY not found`,
      });
      fail = false;
      handleWindowKeyDown(e, store, false);
      await vi.advanceTimersByTimeAsync(200);
      expect(store.getState().failures).toEqual({});
    },
  );
});

describe('beneath a modal dialog', () => {
  // The key press of a default record, as Windows reports it.
  const press = (r: ShortcutRecord) =>
    key(
      r.key === 'arrowleft'
        ? 'ArrowLeft'
        : r.key === 'arrowright'
          ? 'ArrowRight'
          : r.key === 'arrowup'
            ? 'ArrowUp'
            : r.key === 'arrowdown'
              ? 'ArrowDown'
              : r.key,
      {
        code: r.key === '[' ? 'BracketLeft' : '',
        ctrlKey: true,
        altKey: !!r.alt,
        shiftKey: !!r.shift,
      },
    );
  const KEYS = [
    ...SHORTCUT_ACTIONS.map((a) => [a.id, press(a.record)] as const),
    ...[1, 2, 3].map((n) => [`Ctrl+${n}`, key(String(n), { ctrlKey: true })] as const),
  ];
  const MENU = [
    'open_folder',
    'new_tab',
    'close_tab',
    'settings',
    'toggle_panel',
    'tab_overview',
    'compact',
    'clear',
    'prev_tab',
    'next_tab',
  ];
  const seen = (store: AppStore) => {
    const s = store.getState();
    return {
      tabs: s.tabs.map((t) => ({
        id: t.id,
        splits: t.splits.length,
        layout: t.splitLayout,
        focused: t.activeSplitId,
        session: t.sessionId,
      })),
      active: s.activeTabId,
      panel: [s.panelOpen, s.activeInfoTab, s.navigationStack.length],
      overlays: [s.settingsOpen, s.overviewOpen, s.sessionSearchOpen, s.diffViewOpen],
    };
  };

  it('no shortcut, in the page or in a terminal, and no menu item acts on the tabs, the panel or the terminals', async () => {
    const store = await withTabs(3);
    const s = store.getState();
    s.setActiveTab('T2');
    s.addSplit('T2');
    s.pushNavigation({ view: 'mcp' });
    await vi.advanceTimersByTimeAsync(1000);
    const before = seen(store);
    const calls = fb.bridge.calls.length;
    const close = pushLayer({ close: () => {}, modal: true, box: () => null });
    try {
      for (const [name, e] of KEYS) {
        handleWindowKeyDown({ ...e, preventDefault: vi.fn() }, store, false);
        expect(handleTerminalKey(e, store, false), `${name} in a terminal reached it`).toBe(true);
      }
      for (const id of MENU) handleMenuEvent(id, {}, store);
      await vi.advanceTimersByTimeAsync(1000);
      expect(seen(store)).toEqual(before);
      const polls = ['read_session_events', 'read_status_data'];
      expect(
        fb.bridge.calls
          .slice(calls)
          .map((c) => c.name)
          .filter((n) => !polls.includes(n)),
      ).toEqual([]);
      // The update check asks in the platform's own dialogs, above the window.
      const checks: string[] = [];
      handleMenuEvent('check_updates', { checkForUpdates: () => checks.push('check') }, store);
      expect(checks).toEqual(['check']);
    } finally {
      close();
    }
  });
});
