import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeBackend, storeOn, type FakeBackend } from '../testing/fakeBackend';
import { flush } from '../testing/fakeBridge';
import { quietFakeTimersPerTest } from '../testing/quiet';

quietFakeTimersPerTest();
let fb: FakeBackend;
beforeEach(() => {
  fb = fakeBackend();
});

// Two project tabs, the second active; events reach the store through the real event watcher.
async function twoTabs(config: Record<string, unknown> = {}) {
  fb.folders.add('/work/a').add('/work/b');
  fb.files.set('powershell', {
    savedTabs: [
      { id: 'A', title: 'a', projectPath: '/work/a' },
      { id: 'B', title: 'b', projectPath: '/work/b' },
    ],
    activeTabId: 'B',
    ...config,
  });
  const store = storeOn(fb);
  const done = store.getState().initialize();
  await vi.advanceTimersByTimeAsync(200);
  await done;
  const tab = (id: string) => store.getState().tabs.find((t) => t.id === id)!;
  const hook = async (e: Record<string, unknown>) => {
    fb.events.push({ session_id: 'sa', cwd: '/work/a', ...e });
    await vi.advanceTimersByTimeAsync(1500);
  };
  return { store, tab, hook };
}

describe('a tab follows its hook events', () => {
  it('UserPromptSubmit → working, Stop → finishing, then idle after 2000 ms', async () => {
    const { tab, hook } = await twoTabs();
    await hook({ hook_event_name: 'SessionStart', transcript_path: '/h/.claude/projects/-work-a/sa.jsonl' });
    expect(tab('A')).toMatchObject({ sessionId: 'sa', status: 'idle' });
    await hook({ hook_event_name: 'UserPromptSubmit' });
    expect(tab('A').status).toBe('working');
    await hook({ hook_event_name: 'Stop' });
    expect(tab('A').status).toBe('finishing');
    await vi.advanceTimersByTimeAsync(2000);
    expect(tab('A').status).toBe('idle');
  });

  it('the finishing state lasts 2000 ms after the latest Stop', async () => {
    const { store, tab } = await twoTabs();
    const s = store.getState();
    s.handleSessionEvent({ hook_event_name: 'SessionStart', session_id: 'sa', cwd: '/work/a' });
    s.handleSessionEvent({ hook_event_name: 'Stop', session_id: 'sa' });
    await vi.advanceTimersByTimeAsync(1500);
    s.handleSessionEvent({ hook_event_name: 'Stop', session_id: 'sa' });
    await vi.advanceTimersByTimeAsync(1999);
    expect(tab('A').status).toBe('finishing');
    await vi.advanceTimersByTimeAsync(1);
    expect(tab('A').status).toBe('idle');
  });

  it('a prompt within 2000 ms of Stop keeps the tab working', async () => {
    const { store, tab } = await twoTabs();
    const s = store.getState();
    s.handleSessionEvent({ hook_event_name: 'SessionStart', session_id: 'sa', cwd: '/work/a' });
    s.handleSessionEvent({ hook_event_name: 'Stop', session_id: 'sa' });
    await vi.advanceTimersByTimeAsync(1000);
    s.handleSessionEvent({ hook_event_name: 'UserPromptSubmit', session_id: 'sa' });
    await vi.advanceTimersByTimeAsync(3000);
    expect(tab('A').status).toBe('working');
  });

  it('a SessionStart that arrives before its tab is tried again, at most three times', async () => {
    const { store, tab } = await twoTabs();
    const s = store.getState();
    s.handleSessionEvent({ hook_event_name: 'SessionStart', session_id: 'late', cwd: '/work/c' });
    await vi.advanceTimersByTimeAsync(150);
    store.setState((st) => ({ tabs: [...st.tabs, { ...tab('A'), id: 'C', projectPath: '/work/c', sessionId: null }] }));
    await vi.advanceTimersByTimeAsync(100);
    expect(tab('C').sessionId).toBe('late');

    s.handleSessionEvent({ hook_event_name: 'SessionStart', session_id: 'never', cwd: '/work/d' });
    await vi.advanceTimersByTimeAsync(350);
    store.setState((st) => ({ tabs: [...st.tabs, { ...tab('A'), id: 'D', projectPath: '/work/d', sessionId: null }] }));
    await vi.advanceTimersByTimeAsync(500);
    expect(tab('D').sessionId).toBeNull();
  });
});

describe('notifications', () => {
  it('a Notification for a background tab with both settings on: badge for 10 s, sound and notice', async () => {
    const { tab, hook } = await twoTabs({ notifyOnComplete: true, playSoundOnComplete: true });
    await hook({ hook_event_name: 'Notification', message: 'Claude needs your permission' });
    expect(tab('A')).toMatchObject({ status: 'waiting', hasNotification: true });
    expect(fb.sounds).toBe(1);
    expect(fb.notifications).toEqual([{ title: 'a', body: 'Claude needs your permission' }]);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(tab('A').hasNotification).toBe(false);
  });

  it('with both settings off only the state changes', async () => {
    const { tab, hook } = await twoTabs();
    await hook({ hook_event_name: 'PermissionRequest', tool_name: 'Bash' });
    expect(tab('A')).toMatchObject({ status: 'waiting', hasNotification: false });
    expect(fb.sounds).toBe(0);
    expect(fb.notifications).toEqual([]);
  });

  it('the active tab gets the notice but no badge; activating a tab clears its badge', async () => {
    const { store, tab } = await twoTabs({ notifyOnComplete: true });
    await store.getState().triggerNotification('B', 'b', 'done');
    expect(tab('B').hasNotification).toBe(false);
    expect(fb.notifications).toHaveLength(1);
    await store.getState().triggerNotification('A', 'a', 'done');
    expect(tab('A').hasNotification).toBe(true);
    store.getState().setActiveTab('A');
    expect(tab('A').hasNotification).toBe(false);
  });
});

describe('status records', () => {
  it('set the context use, bind the session, follow the model family and are saved', async () => {
    const { store, tab } = await twoTabs();
    store.getState().handleStatusData({
      session_id: 'sb',
      workspace: { project_dir: 'C:\\nowhere' },
      context_window: { used_percentage: 42.5 },
      model: { id: 'claude-sonnet-4-5-20250929' },
    });
    expect(tab('B').contextUsage).toBe(0);
    store.getState().handleStatusData({
      session_id: 'sb',
      workspace: { project_dir: '/work/b/' },
      context_window: { used_percentage: 42.5 },
      model: { id: 'claude-sonnet-4-5-20250929' },
    });
    expect(tab('B')).toMatchObject({ contextUsage: 42.5, sessionId: 'sb' });
    expect(store.getState().model).toBe('sonnet');
    store.getState().handleStatusData({ session_id: 'sb', model: { id: 'claude-3-5-haiku-2024' } });
    expect(store.getState().model).toBe('sonnet');
    await flush();
    expect(fb.bridge.callsOf('save_session_status').map((c) => c.args.sessionId)).toEqual(['sb', 'sb']);
  });

  it('arrive through the status watcher', async () => {
    fb.status.doc = {
      session_id: 'sa',
      workspace: { project_dir: '/work/a' },
      context_window: {
        context_window_size: 200000,
        current_usage: { input_tokens: 1000, cache_creation_input_tokens: 500, cache_read_input_tokens: 500 },
      },
    };
    const { tab } = await twoTabs();
    expect(tab('A').contextUsage).toBe(1);
  });
});

describe('last messages', () => {
  it('of overlapping refreshes only the newest writes, and only for the session it asked about', async () => {
    const { store, tab } = await twoTabs();
    store.getState().updateTab('A', { sessionId: 's1' });
    const answers: Record<string, (v: string) => void> = {};
    fb.bridge.on('get_last_message', (a) => new Promise((r) => (answers[a.sessionId] = r)));
    const first = store.getState().loadStatus('A', { skipDebounce: true });
    store.getState().updateTab('A', { sessionId: 's2' });
    const second = store.getState().loadStatus('A', { skipDebounce: true });
    answers.s2('newest');
    answers.s1('stale');
    await Promise.all([first, second]);
    expect(tab('A').lastMessage).toBe('newest');
  });

  it('a debounced caller replaced within 100 ms is released by the newer refresh', async () => {
    const { store, tab } = await twoTabs();
    store.getState().updateTab('A', { sessionId: 's1' });
    fb.bridge.on('get_last_message', () => 'hello');
    let released = false;
    void store
      .getState()
      .loadStatus('A')
      .then(() => (released = true));
    await vi.advanceTimersByTimeAsync(50);
    const newer = store.getState().loadStatus('A');
    await vi.advanceTimersByTimeAsync(60);
    expect(released).toBe(false);
    await vi.advanceTimersByTimeAsync(50);
    await newer;
    expect(released).toBe(true);
    expect(fb.bridge.callsOf('get_last_message')).toHaveLength(1);
    expect(tab('A').lastMessage).toBe('hello');
  });
});

describe('transcript and teams', () => {
  it('a transcript change refreshes the last message 300 ms after the notice; SessionEnd stops following', async () => {
    const { tab, hook } = await twoTabs();
    fb.bridge.on('get_last_message', () => 'from transcript');
    const path = '/h/.claude/projects/-work-a/sa.jsonl';
    await hook({ hook_event_name: 'SessionStart', transcript_path: path });
    await vi.advanceTimersByTimeAsync(200);
    fb.bridge.on('get_last_message', () => 'changed');
    fb.bridge.notify(path, 'modify');
    await vi.advanceTimersByTimeAsync(300 + 100);
    expect(tab('A').lastMessage).toBe('changed');
    const watches = fb.bridge.watchCount();
    await hook({ hook_event_name: 'SessionEnd', reason: 'clear' });
    expect(fb.bridge.watchCount()).toBe(watches - 1);
    expect(tab('A')).toMatchObject({ sessionId: null, contextUsage: 0, status: 'idle' });
  });

  it('a member who leaves the team stays listed, marked completed; inbox owners join completed', async () => {
    const { store, tab } = await twoTabs({ enableAgentTeams: true });
    let members = [
      { agentId: 'lead@t', name: 'team-lead', agentType: 'team-lead', cwd: '/work/a' },
      { agentId: 'dev@t', name: 'dev', agentType: 'general-purpose', cwd: '/work/a/sub' },
    ];
    fb.bridge
      .on('get_teams_directory_path', () => '/h/.claude/teams')
      .on('scan_all_teams', () => ({ t: { name: 't', createdAt: 1, members } }))
      .on('scan_team_inboxes', () => [{ name: 'team-lead' }, { name: 'dev' }, { name: 'helper', color: 'red' }]);
    await store.getState().startTeamWatcher('A');
    expect(tab('A').agentTeam!.members.map((m) => [m.name, m.completed])).toEqual([
      ['team-lead', false],
      ['dev', false],
      ['helper', true],
    ]);
    members = [members[0]];
    fb.bridge.notify('/h/.claude/teams', 'modify');
    await flush();
    expect(tab('A').agentTeam!.members.map((m) => [m.name, m.completed])).toEqual([
      ['team-lead', false],
      ['dev', true],
      ['helper', true],
    ]);
  });

  it('the team search is loading until the first scan answers, and says why it failed', async () => {
    const { store } = await twoTabs({ enableAgentTeams: true });
    const load = () => store.getState().sectionLoads['agent-teams:A'];
    fb.bridge.on('get_teams_directory_path', () => {
      throw 'Could not find home directory';
    });
    await store.getState().startTeamWatcher('A');
    expect(load()).toEqual({ loaded: false, error: 'Could not find home directory' });

    let release: () => void = () => {};
    fb.bridge
      .on('get_teams_directory_path', () => '/h/.claude/teams')
      .on('scan_all_teams', () => new Promise((r) => (release = () => r({}))));
    const started = store.getState().startTeamWatcher('A');
    await flush();
    expect(load()).toEqual({ loaded: false, error: null });
    release();
    await started;
    expect(load()).toEqual({ loaded: true, error: null });

    fb.bridge.on('scan_all_teams', () => {
      throw 'Permission denied (os error 13)';
    });
    fb.bridge.notify('/h/.claude/teams', 'modify');
    await flush();
    expect(load()).toEqual({ loaded: false, error: 'Permission denied (os error 13)' });
  });

  it('with agent teams off no team folder is watched', async () => {
    const { store } = await twoTabs();
    fb.bridge.on('get_teams_directory_path', () => '/h/.claude/teams');
    const before = fb.bridge.watchCount();
    await store.getState().startTeamWatcher('A');
    expect(fb.bridge.watchCount()).toBe(before);
    expect(fb.bridge.callsOf('get_teams_directory_path')).toHaveLength(0);
  });
});
