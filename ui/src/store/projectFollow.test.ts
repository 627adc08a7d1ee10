// The side panel follows the active tab's project on every road that changes it: right after
// the change no list holds the previous project's rows and each section is loading; once the
// loads answer, the lists are the new project's.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeBackend, storeOn, type FakeBackend } from '../testing/fakeBackend';
import { flush } from '../testing/fakeBridge';
import { quietFakeTimersPerTest } from '../testing/quiet';
import type { AppStore } from './appStore';
import { sectionLoadOf } from './sectionLoad';

quietFakeTimersPerTest();
let fb: FakeBackend;
beforeEach(() => {
  fb = fakeBackend();
  for (const p of ['/a', '/b']) {
    fb.folders.add(p);
    fb.sessions.set(p, [{ id: `session-of-${p.slice(1)}`, updatedAt: '2025-01-01T00:00:00.000Z' }]);
  }
  // Each project's lists name their project, so a row shows whose it is.
  fb.bridge.on('get_skills', (a) => [
    { name: `skill-of-${String(a.projectPath).slice(1)}`, scope: 'project', path: `${a.projectPath}/s` },
  ]);
  fb.bridge.on('get_mcp_servers', (a) => [
    { name: `mcp-of-${String(a.projectPath).slice(1)}`, status: 'connected', scope: 'project' },
  ]);
  fb.bridge.on('get_agents', (a) => [{ name: `agent-of-${String(a.projectPath).slice(1)}`, scope: 'project' }]);
  fb.files.set('powershell', { savedTabs: [{ id: 'A', title: 'a', projectPath: '/a' }], activeTabId: 'A' });
});

async function startedOnA(): Promise<AppStore> {
  const store = storeOn(fb);
  const done = store.getState().initialize();
  await vi.advanceTimersByTimeAsync(200);
  await done;
  await flush();
  expect(store.getState().sessions.map((s) => s.id)).toEqual(['session-of-a']);
  return store;
}

const rowsOf = (store: AppStore) => {
  const s = store.getState();
  return [
    ...s.sessions.map((x) => x.id),
    ...s.skills.map((x) => x.name),
    ...s.mcpServers.map((x) => x.name),
    ...s.agents.map((x) => x.name),
  ];
};

const ROADS: [string, (store: AppStore) => unknown][] = [
  ['a new tab on another folder (File ▸ Open Folder, a worktree row)', (s) => s.getState().createTab('/b')],
  [
    'a search hit opened in a new tab',
    (s) => s.getState().openSessionInTab({ id: 'session-of-b', projectPath: '/b' } as never),
  ],
  [
    'a tab switch',
    (s) => {
      s.setState({ tabs: [...s.getState().tabs, { ...s.getState().tabs[0], id: 'B', title: 'b', projectPath: '/b' }] });
      s.getState().setActiveTab('B');
    },
  ],
  [
    'opening the tab already on the folder',
    (s) => {
      s.setState({ tabs: [...s.getState().tabs, { ...s.getState().tabs[0], id: 'B', title: 'b', projectPath: '/b' }] });
      s.getState().createTab('/b');
    },
  ],
  ['a folder given to the active tab', (s) => s.getState().setTabProjectPath('A', '/b')],
  [
    'closing the active tab',
    (s) => {
      s.setState({ tabs: [{ ...s.getState().tabs[0], id: 'B', title: 'b', projectPath: '/b' }, ...s.getState().tabs] });
      return s.getState().closeTab('A');
    },
  ],
];

describe('the side panel follows the active project', () => {
  it.each(ROADS)("%s: no row of the previous project, loading, then the new project's lists", async (_, road) => {
    const store = await startedOnA();
    // Every state the store passes through while "/b" is active, until its lists have loaded.
    const seen: string[][] = [];
    const loading: boolean[] = [];
    const stop = store.subscribe((s) => {
      const active = s.tabs.find((t) => t.id === s.activeTabId);
      if (active?.projectPath !== '/b') return;
      seen.push(rowsOf(store).filter((r) => r.endsWith('-a')));
      if (loading.length === 0)
        loading.push(...['sessions', 'skills', 'mcp', 'agents'].map((id) => !sectionLoadOf(s, id).loaded));
    });
    const done = road(store);
    await vi.advanceTimersByTimeAsync(600);
    await done;
    await flush();
    stop();
    expect(seen.length).toBeGreaterThan(0);
    expect(seen.flat()).toEqual([]);
    expect(loading).toEqual([true, true, true, true]);
    expect(rowsOf(store)).toEqual(['session-of-b', 'skill-of-b', 'mcp-of-b', 'agent-of-b']);
    expect(sectionLoadOf(store.getState(), 'sessions').loaded).toBe(true);
  });

  it('an answer for the previous project arriving after the switch is dropped', async () => {
    const store = await startedOnA();
    let answerA: (v: unknown) => void = () => {};
    fb.bridge.on('get_sessions', (a) =>
      a.projectPath === '/a' ? new Promise((r) => (answerA = r)) : fb.sessions.get('/b'),
    );
    void store.getState().loadSessions();
    await flush();
    store.getState().createTab('/b');
    await flush();
    answerA([{ id: 'session-of-a', updatedAt: '2025-01-01T00:00:00.000Z' }]);
    await flush();
    expect(store.getState().sessions.map((s) => s.id)).toEqual(['session-of-b']);
  });

  it('a new empty tab shows no list of the project before, and the project comes back when it is left', async () => {
    const store = await startedOnA();
    store.getState().createTab();
    expect(rowsOf(store)).toEqual([]);
    store.getState().setActiveTab('A');
    await flush();
    expect(rowsOf(store)).toEqual(['session-of-a', 'skill-of-a', 'mcp-of-a', 'agent-of-a']);
  });

  it('a tab switch loads the panel once', async () => {
    const store = await startedOnA();
    store.setState({
      tabs: [...store.getState().tabs, { ...store.getState().tabs[0], id: 'B', title: 'b', projectPath: '/b' }],
    });
    await flush();
    const before = fb.bridge.callsOf('get_skills').length;
    store.getState().setActiveTab('B');
    await flush();
    expect(fb.bridge.callsOf('get_skills').length - before).toBe(1);
  });
});

describe('the commit dialog of the project before', () => {
  it.each(ROADS)('%s: closes', async (_, road) => {
    const store = await startedOnA();
    store.getState().setCommitModalOpen(true);
    const done = road(store);
    await vi.advanceTimersByTimeAsync(600);
    await done;
    expect(store.getState().commitModalOpen).toBe(false);
  });

  it('stays open while its commit is on its way, to say how it ended', async () => {
    const store = await startedOnA();
    let answer: (v: unknown) => void = () => {};
    fb.bridge.on('git_commit', () => new Promise((r) => (answer = r)));
    store.getState().setCommitModalOpen(true);
    const commit = store.getState().gitCommit('m', '/a');
    store.getState().createTab('/b');
    await flush();
    expect(store.getState().commitModalOpen).toBe(true);
    answer(null);
    await commit;
    expect(fb.bridge.callsOf('git_commit').map((c) => c.args.projectPath)).toEqual(['/a']);
  });
});

describe('the diff viewer', () => {
  const diffOf = (p: string) => ({
    files: [
      {
        path: `${p.slice(1)}.txt`,
        status: 'M',
        oldPath: null,
        hunks: [],
        binary: false,
        addedLines: 1,
        deletedLines: 0,
      },
    ],
    totalAdditions: 1,
    totalDeletions: 0,
  });

  it.each(ROADS)(
    "%s: loads the new project's change set and never shows one of the project before as its own",
    async (_, road) => {
      fb.bridge.on('get_git_diff', (a) => diffOf(a.projectPath));
      const store = await startedOnA();
      store.getState().setDiffViewOpen(true);
      await vi.advanceTimersByTimeAsync(300);
      expect(store.getState().gitDiff?.files.map((f) => f.path)).toEqual(['a.txt']);
      // Whatever the viewer draws while "/b" is active: a change set (its files), or none.
      const seen: string[][] = [];
      const stop = store.subscribe((s) => {
        if (s.tabs.find((t) => t.id === s.activeTabId)?.projectPath === '/b')
          seen.push(s.gitDiff?.files.map((f) => f.path) ?? []);
      });
      const done = road(store);
      await vi.advanceTimersByTimeAsync(600);
      await done;
      stop();
      expect(seen.flat().filter((p) => p === 'a.txt')).toEqual([]);
      expect(fb.bridge.callsOf('get_git_diff').map((c) => c.args.projectPath)).toEqual(['/a', '/b']);
      expect(store.getState().gitDiff?.files.map((f) => f.path)).toEqual(['b.txt']);
      expect(store.getState().gitDiffLoading).toBe(false);
    },
  );

  it("a change set of the project before that answers after the switch lands nowhere, and ends no newer load's waiting", async () => {
    const answers = new Map<string, (v: unknown) => void>();
    fb.bridge.on('get_git_diff', (a) => new Promise((r) => answers.set(a.projectPath, r)));
    const store = await startedOnA();
    store.getState().setDiffViewOpen(true);
    await vi.advanceTimersByTimeAsync(300);
    expect(store.getState().gitDiffLoading).toBe(true);
    store.getState().createTab('/b');
    await vi.advanceTimersByTimeAsync(300);
    answers.get('/a')!(diffOf('/a'));
    await flush();
    expect([store.getState().gitDiff, store.getState().gitDiffLoading]).toEqual([null, true]);
    answers.get('/b')!(diffOf('/b'));
    await flush();
    expect(store.getState().gitDiff?.files.map((f) => f.path)).toEqual(['b.txt']);
  });
});
