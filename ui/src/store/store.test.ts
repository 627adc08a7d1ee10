import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeBackend, storeOn, type FakeBackend } from '../testing/fakeBackend';
import { flush } from '../testing/fakeBridge';
import { quietFakeTimersPerTest } from '../testing/quiet';
import { DEFAULT_SHORTCUTS } from '../lib/shortcuts';

quietFakeTimersPerTest();
let fb: FakeBackend;
beforeEach(() => {
  fb = fakeBackend();
});

async function started(setup: (fb: FakeBackend) => void = () => {}) {
  setup(fb);
  const store = storeOn(fb);
  const done = store.getState().initialize();
  await vi.advanceTimersByTimeAsync(200);
  await done;
  return store;
}

describe('loading the configuration', () => {
  it('keeps defaults for keys the settings file lacks and takes the shell in force', async () => {
    const store = await started((f) => {
      f.files.set('shell.json', { defaultShell: 'wsl', wslDistro: 'Debian' });
      f.files.set('wsl', {
        theme: 'light',
        fontSize: 16,
        wslDistro: '',
        autoCompactThreshold: null,
        panelDefaultOpen: false,
      });
    });
    const c = store.getState().config;
    expect([c.theme, c.fontSize, c.defaultShell, c.wslDistro]).toEqual(['light', 16, 'wsl', 'Debian']);
    expect(c.terminalScrollback).toBe(1000);
    expect(c.shortcuts).toEqual(DEFAULT_SHORTCUTS);
    expect(store.getState().panelOpen).toBe(false);
    expect(store.getState().isLoading).toBe(false);
  });

  it('rebuilds saved tabs: the existing folder resumes its newest session, the missing one is marked, an unknown active id falls to the first', async () => {
    const store = await started((f) => {
      f.folders.add('/work/a');
      f.sessions.set('/work/a', [
        { id: 'newest', updatedAt: '2025-01-02T00:00:00.000Z' },
        { id: 'older', updatedAt: '2025-01-01T00:00:00.000Z' },
      ]);
      f.files.set('powershell', {
        savedTabs: [
          { id: 'A', title: 'a', projectPath: '/work/a' },
          { id: 'B', title: 'b', projectPath: '/work/gone' },
        ],
        activeTabId: 'nope',
      });
    });
    const { tabs, activeTabId } = store.getState();
    expect(tabs.map((t) => [t.id, t.pathExists, t.sessionId, t.status])).toEqual([
      ['A', true, 'newest', 'idle'],
      ['B', false, null, 'idle'],
    ]);
    expect(activeTabId).toBe('A');
  });

  it('without saved tabs opens one tab on the last project, without a session', async () => {
    const store = await started((f) => {
      f.folders.add('/work/last');
      f.sessions.set('/work/last', [{ id: 's', updatedAt: '2025-01-01T00:00:00.000Z' }]);
      f.files.set('powershell', { lastProjectPath: '/work/last' });
    });
    const [t] = store.getState().tabs;
    expect([t.title, t.projectPath, t.sessionId, store.getState().activeTabId]).toEqual([
      'last',
      '/work/last',
      null,
      t.id,
    ]);
  });
});

describe('the start sequence', () => {
  it('a failed hook registration is shown and the rest still runs', async () => {
    const store = await started((f) => {
      f.folders.add('/work/a').add('/work/b');
      f.files.set('powershell', {
        savedTabs: [
          { id: 'A', title: 'a', projectPath: '/work/a' },
          { id: 'B', title: 'b', projectPath: '/work/b' },
        ],
      });
      f.bridge.on('setup_session_hooks', (a) => {
        if (a.projectPath === '/work/a')
          throw 'Failed to parse settings.json: expected value at line 1 column 1. Please fix the JSON syntax manually.';
        return null;
      });
    });
    const s = store.getState();
    expect(s.startupWarning).toContain('/work/a');
    expect(s.startupWarning).toContain('Please fix the JSON syntax manually.');
    expect(s.startupWarning).toContain('~/.claude/settings.json');
    expect(fb.bridge.callsOf('setup_session_hooks').map((c) => c.args.projectPath)).toEqual(['/work/a', '/work/b']);
    expect(fb.bridge.callsOf('setup_statusline')).toHaveLength(1);
    expect(fb.bridge.callsOf('get_directories')).toHaveLength(1);
    expect(s.isLoading).toBe(false);
    s.dismissStartupWarning();
    expect(store.getState().startupWarning).toBeNull();
  });

  it('a failed settings read ends the sequence with the defaults and no tabs', async () => {
    const store = await started((f) =>
      f.bridge.on('get_config', () => {
        throw 'Could not find home directory';
      }),
    );
    expect(store.getState().tabs).toEqual([]);
    expect(store.getState().isLoading).toBe(false);
    expect(fb.bridge.callsOf('setup_statusline')).toHaveLength(0);
  });
});

describe('side-panel loads', () => {
  const unbuilt = (f: FakeBackend, ...cmds: string[]) => {
    for (const c of cmds)
      f.bridge.on(c, () => {
        throw `${c} is not built yet`;
      });
  };

  it("a failed section load is that section's error: the start runs to its end and a folder opens like any other", async () => {
    const store = await started((f) => {
      f.folders.add('/work/a').add('/work/b');
      f.sessions.set('/work/a', [{ id: 's1', updatedAt: '2025-01-01T00:00:00.000Z' }]);
      f.files.set('powershell', { savedTabs: [{ id: 'A', title: 'a', projectPath: '/work/a' }], activeTabId: 'A' });
      unbuilt(f, 'get_skills', 'get_mcp_servers');
    });
    const s = store.getState();
    expect(s.isLoading).toBe(false);
    // The last step of the start, the active tab's last message, still ran.
    expect(fb.bridge.callsOf('get_last_message').map((c) => c.args.sessionId)).toEqual(['s1']);
    expect(s.sectionLoads.skills).toEqual({ loaded: false, error: 'get_skills is not built yet' });
    expect(s.sectionLoads.mcp).toEqual({ loaded: false, error: 'get_mcp_servers is not built yet' });
    expect(s.sectionLoads.agents).toEqual({ loaded: true, error: null });
    expect(s.sectionLoads.sessions).toEqual({ loaded: true, error: null });

    // /work/b is no git repository either (the fake answers so): it opens all the same.
    await expect(store.getState().openProject('/work/b')).resolves.toBeUndefined();
    expect(store.getState().config.lastProjectPath).toBe('/work/b');
  });

  it('shows a section loading until its first answer, again on a retry after a failure, and only the newest answer counts', async () => {
    const store = await started();
    const answers: ((v: unknown) => void)[] = [];
    const failures: ((e: unknown) => void)[] = [];
    fb.bridge.on('get_agents', () => new Promise((res, rej) => (answers.push(res), failures.push(rej))));
    const first = store.getState().loadAgents();
    await flush();
    failures[0]('disk gone');
    await expect(first).rejects.toBe('disk gone');
    expect(store.getState().sectionLoads.agents).toEqual({ loaded: false, error: 'disk gone' });

    const older = store.getState().loadAgents();
    await flush();
    expect(store.getState().sectionLoads.agents).toEqual({ loaded: false, error: null });
    const newer = store.getState().loadAgents();
    await flush();
    answers[2]([{ name: 'new', scope: 'user' }]);
    await newer;
    answers[1]([{ name: 'old', scope: 'user' }]);
    await older;
    expect(store.getState().agents.map((a) => a.name)).toEqual(['new']);
    expect(store.getState().sectionLoads.agents).toEqual({ loaded: true, error: null });
  });
});

describe('configuration writes', () => {
  it('ten tab changes within 400 ms give one write 500 ms after the last, releasing every caller', async () => {
    const store = await started((f) => f.folders.add('/p'));
    const before = fb.writesOf('powershell').length;
    const tab = store.getState().createTab('/p');
    const waits: Promise<void>[] = [];
    for (let i = 0; i < 10; i++) {
      if (i > 0) await vi.advanceTimersByTimeAsync(40);
      waits.push(store.getState().requestTabSave());
    }
    await vi.advanceTimersByTimeAsync(499);
    expect(fb.writesOf('powershell').length).toBe(before);
    await vi.advanceTimersByTimeAsync(1);
    await Promise.all(waits);
    const written = fb.writesOf('powershell').slice(before);
    expect(written).toHaveLength(1);
    expect(written[0].savedTabs.map((t: any) => t.projectPath)).toContain('/p');
    expect(written[0].activeTabId).toBe(tab.id);
  });

  it('an older snapshot never overwrites newer settings or saved tabs', async () => {
    const store = await started((f) => f.folders.add('/p'));
    const hold = fb.holdWrites();
    store.getState().toggleSection('mcp'); // write 1, held
    store.getState().createTab('/p');
    await vi.advanceTimersByTimeAsync(500); // tab save queued behind it
    store.getState().toggleSection('hooks'); // collapses with the tab save
    expect(hold.waiting()).toBe(1);
    await hold.release();
    expect(hold.waiting()).toBe(1);
    await hold.release();
    await flush();
    const file = fb.files.get('powershell');
    expect(file.expandedSections).not.toContain('mcp');
    expect(file.expandedSections).not.toContain('hooks');
    expect(file.savedTabs.map((t: any) => t.projectPath)).toEqual(['/p']);
    expect(fb.writesOf('powershell').length).toBeGreaterThan(0);
  });

  it('a project opened while a write is on its way is not lost by writes that follow it', async () => {
    const store = await started();
    const hold = fb.holdWrites();
    store.getState().toggleSection('mcp');
    const opened = store.getState().openProject('/work/new');
    store.getState().toggleSection('skills');
    await hold.release();
    await hold.release();
    await opened;
    expect(fb.files.get('powershell').recentProjects.map((r: any) => r.path)).toEqual(['/work/new']);
    expect(fb.files.get('powershell').lastProjectPath).toBe('/work/new');
    expect(store.getState().config.lastProjectPath).toBe('/work/new');
  });

  it('a write-first change that fails leaves memory as it was and reaches the caller', async () => {
    const store = await started();
    fb.bridge.on('set_config', () => {
      throw 'disk full';
    });
    await expect(store.getState().setCurrentProjectPath('/x')).rejects.toBe('disk full');
    expect(store.getState().config.lastProjectPath).toBeNull();
  });

  it('the panel width is clamped while dragging and written once when the drag ends', async () => {
    const store = await started();
    const before = fb.writesOf('powershell').length;
    for (const w of [150, 300, 900]) store.getState().setPanelWidth(w);
    expect(store.getState().config.panelWidth).toBe(500);
    store.getState().setPanelWidth(150);
    expect(store.getState().config.panelWidth).toBe(200);
    await flush();
    expect(fb.writesOf('powershell').length).toBe(before);
    await store.getState().savePanelWidth();
    expect(
      fb
        .writesOf('powershell')
        .slice(before)
        .map((c) => c.panelWidth),
    ).toEqual([200]);
  });

  it('switching the shell writes shell.json and the old settings to the old file, nothing to the new one', async () => {
    const store = await started((f) => f.files.set('powershell', { theme: 'dark' }));
    await store.getState().updateConfig({ defaultShell: 'wsl' });
    expect(fb.files.get('shell.json')).toEqual({ defaultShell: 'wsl', wslDistro: '' });
    const old = fb.files.get('powershell');
    expect(old.theme).toBe('dark');
    expect('defaultShell' in old).toBe(false);
    expect(fb.writesOf('wsl')).toHaveLength(0);
    await store.getState().updateConfig({ fontSize: 20 });
    expect(fb.writesOf('wsl')).toHaveLength(1);
    expect(fb.files.get('wsl').fontSize).toBe(20);
  });

  it('toggleSection of an open section closes it and saves the list', async () => {
    const store = await started();
    store.getState().toggleSection('plugins');
    await flush();
    expect(store.getState().expandedSections.has('plugins')).toBe(false);
    expect(fb.files.get('powershell').expandedSections).not.toContain('plugins');
  });
});

describe('tabs', () => {
  it('closing the only tab leaves one "New" tab and clears the last project', async () => {
    const store = await started((f) => {
      f.folders.add('/p');
      f.files.set('powershell', { lastProjectPath: '/p' });
    });
    const [t] = store.getState().tabs;
    await store.getState().closeTab(t.id);
    const s = store.getState();
    expect(s.tabs.map((x) => x.title)).toEqual(['New']);
    expect(s.activeTabId).toBe(s.tabs[0].id);
    expect(s.config.lastProjectPath).toBeNull();
    expect(fb.killed).toEqual([t.id]);
  });

  it('closing the active tab activates the one before it; leaving an empty tab removes it', async () => {
    const store = await started((f) => f.folders.add('/a').add('/b'));
    const s = store.getState();
    const empty = s.tabs[0];
    const a = s.createTab('/a');
    expect(store.getState().tabs.map((t) => t.id)).toContain(empty.id);
    const b = store.getState().createTab('/b');
    store.getState().setActiveTab(a.id);
    expect(store.getState().tabs.map((t) => t.id)).toEqual([empty.id, a.id, b.id]);
    store.getState().setActiveTab(empty.id);
    store.getState().setActiveTab(b.id);
    expect(store.getState().tabs.map((t) => t.id)).toEqual([a.id, b.id]);
    await store.getState().closeTab(b.id);
    expect(store.getState().activeTabId).toBe(a.id);
  });

  it('createTab on an open folder only activates it', async () => {
    const store = await started((f) => f.folders.add('/a'));
    const a = store.getState().createTab('C:\\a');
    const again = store.getState().createTab('/mnt/c/a/');
    expect(again.id).toBe(a.id);
  });

  it('prevTab and nextTab wrap around; a tab number outside the bar does nothing', async () => {
    const store = await started((f) => f.files.set('powershell', { lastProjectPath: '/a' }));
    const s = store.getState();
    const first = s.tabs[0];
    const second = s.createTab('/b');
    const third = store.getState().createTab('/c');
    store.getState().setActiveTab(first.id);
    store.getState().prevTab();
    expect(store.getState().activeTabId).toBe(third.id);
    store.getState().nextTab();
    expect(store.getState().activeTabId).toBe(first.id);
    store.getState().activateTabNumber(2);
    expect(store.getState().activeTabId).toBe(second.id);
    store.getState().activateTabNumber(5);
    expect(store.getState().activeTabId).toBe(second.id);
  });

  it('reorderTabs ignores equal or outside indexes', async () => {
    const store = await started();
    store.getState().createTab('/b');
    store.getState().createTab('/c');
    const ids = store.getState().tabs.map((t) => t.id);
    store.getState().reorderTabs(0, 0);
    store.getState().reorderTabs(0, 7);
    expect(store.getState().tabs.map((t) => t.id)).toEqual(ids);
    store.getState().reorderTabs(0, 2);
    expect(store.getState().tabs.map((t) => t.id)).toEqual([ids[1], ids[2], ids[0]]);
  });
});

describe('splits', () => {
  it('three splits share the rest equally; removing them restores the main split', async () => {
    const store = await started();
    const tab = store.getState().tabs[0];
    const added = [1, 2, 3].map(() => store.getState().addSplit(tab.id)!);
    const sizes = () => store.getState().tabs[0].splits.map((s) => Math.round(s.size * 10) / 10);
    expect(sizes()).toEqual([60, 33.3, 33.3, 33.3]);
    expect(store.getState().tabs[0].activeSplitId).toBe(added[2].id);
    await store.getState().removeSplit(tab.id, added[0].id);
    expect(sizes()).toEqual([60, 50, 50]);
    expect(fb.killed).toEqual([`${tab.id}-${added[0].id}`]);
    await store.getState().removeSplit(tab.id, added[1].id);
    await store.getState().removeSplit(tab.id, added[2].id);
    expect(sizes()).toEqual([100]);
  });

  it('sizes are clamped: the main split to 20..80, a pair of others within their combined share', async () => {
    const store = await started();
    const tab = store.getState().tabs[0];
    const x = store.getState().addSplit(tab.id)!;
    const y = store.getState().addSplit(tab.id)!;
    const main = tab.splits[0];
    store.getState().setSplitSize(tab.id, main.id, 95);
    store.getState().setSplitSize(tab.id, x.id, 90);
    const after = store.getState().tabs[0].splits.map((s) => s.size);
    expect(after).toEqual([80, 80, 20]);
    store.getState().setSplitSize(tab.id, y.id, 50); // the last one: nothing
    expect(store.getState().tabs[0].splits.map((s) => s.size)).toEqual(after);
  });

  it('focus moves wrap around, the main split counting first', async () => {
    const store = await started();
    const tab = store.getState().tabs[0];
    const x = store.getState().addSplit(tab.id)!;
    store.getState().setActiveSplit(tab.id, null);
    store.getState().focusPrevSplit(tab.id);
    expect(store.getState().tabs[0].activeSplitId).toBe(x.id);
    store.getState().focusNextSplit(tab.id);
    expect(store.getState().tabs[0].activeSplitId).toBe(tab.splits[0].id);
  });
});

describe('sessions', () => {
  it('resumes a plain id by typing "/resume {id}", and refuses any other', async () => {
    const store = await started((f) => f.folders.add('/p'));
    const tab = store.getState().createTab('/p');
    await expect(store.getState().resumeSession('abc\r/exit')).rejects.toThrow('is not a session id');
    expect(fb.typed).toEqual([]);
    expect(store.getState().tabs.find((t) => t.id === tab.id)!.sessionId).toBeNull();
    const done = store.getState().resumeSession('3f2a9c1e-7b4d');
    await vi.advanceTimersByTimeAsync(100);
    await done;
    expect(fb.typed).toEqual([
      { id: tab.id, data: '/resume 3f2a9c1e-7b4d' },
      { id: tab.id, data: '\r' },
    ]);
  });

  it('a newer search replaces one that still streams', async () => {
    const store = await started();
    const releases: (() => void)[] = [];
    fb.bridge.on('search_sessions', (a) => {
      const q = a.query;
      return new Promise((resolve) => {
        releases.push(() => {
          a.onResult.onmessage({ id: `${q}-hit`, updatedAt: '2025-01-01T00:00:00.000Z' });
          resolve(null);
        });
      });
    });
    const first = store.getState().searchSessions('fir');
    const second = store.getState().searchSessions('second');
    releases[1]();
    releases[0]();
    await Promise.all([first, second]);
    const s = store.getState();
    expect(s.sessionSearchResults.map((h) => h.id)).toEqual(['second-hit']);
    expect(s.sessionSearchLoading).toBe(false);
    expect(s.sessionSearchQuery).toBe('second');
  });

  it('a hit for a project open in another tab switches there and resumes 100 ms later', async () => {
    const store = await started((f) => f.folders.add('/a').add('/b'));
    const a = store.getState().createTab('/a');
    const b = store.getState().createTab('/b');
    expect(store.getState().activeTabId).toBe(b.id);
    const done = store.getState().openSessionInTab({ id: 'sid-1', projectPath: '/A/' } as any);
    expect(store.getState().activeTabId).toBe(a.id);
    await vi.advanceTimersByTimeAsync(99);
    expect(fb.typed).toEqual([]);
    await vi.advanceTimersByTimeAsync(101);
    await done;
    expect(fb.typed[0]).toEqual({ id: a.id, data: '/resume sid-1' });
  });

  it('opening a project puts it first in the recent list', async () => {
    const store = await started((f) =>
      f.files.set('powershell', {
        recentProjects: [
          { path: '/x', name: 'x', lastOpened: '2025-01-01T00:00:00.000Z' },
          { path: '/y', name: 'y', lastOpened: '2025-01-02T00:00:00.000Z' },
        ],
      }),
    );
    await store.getState().openProject('/y');
    expect(store.getState().config.recentProjects.map((r) => r.path)).toEqual(['/y', '/x']);
    expect(fb.files.get('powershell').recentProjects.map((r: any) => r.path)).toEqual(['/y', '/x']);
  });
});

describe('agent commands', () => {
  it('a chosen path with control characters is not typed; a plain one is, with its trailing blank', async () => {
    const store = await started();
    const tab = store.getState().tabs[0];
    const answers = ['/pics/a\nrm -rf ~.png', '/pics/b.png'];
    fb.bridge.onPlatform('dialog.open', () => answers.shift());
    await expect(store.getState().selectImageFile()).rejects.toThrow('control characters');
    expect(fb.typed).toEqual([]);
    await store.getState().selectImageFile();
    expect(fb.typed).toEqual([{ id: tab.id, data: '/pics/b.png ' }]);
  });

  it('a file that is not an image is mentioned with "@"', async () => {
    const store = await started();
    fb.bridge.onPlatform('dialog.open', () => '/src/main.ts').on('is_image_file', () => false);
    await store.getState().selectFile();
    expect(fb.typed.map((t) => t.data)).toEqual(['@/src/main.ts ']);
  });

  it('clear forgets the session at once and reloads 2000 ms later; without a tab it only warns', async () => {
    const store = await started();
    const tab = store.getState().tabs[0];
    store.getState().updateTab(tab.id, { sessionId: 's', contextUsage: 40 });
    const done = store.getState().clear();
    await vi.advanceTimersByTimeAsync(100);
    await done;
    expect(store.getState().tabs[0]).toMatchObject({ sessionId: null, contextUsage: 0 });
    const loads = fb.bridge.callsOf('get_sessions').length;
    await vi.advanceTimersByTimeAsync(2000);
    expect(fb.bridge.callsOf('get_sessions').length).toBe(loads + 1);

    store.setState({ activeTabId: null });
    await store.getState().compact();
    expect(console.warn).toHaveBeenCalledWith('[appStore] No active tab for compact command');
  });
});
