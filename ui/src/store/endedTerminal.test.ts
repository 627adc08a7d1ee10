import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeBackend, startedOn, type FakeBackend } from '../testing/fakeBackend';
import { quietFakeTimersPerTest } from '../testing/quiet';
import type { AppState, AppStore } from './appStore';
import { RESTART_DELAY_MS } from './slices/tabs';

quietFakeTimersPerTest();
let fb: FakeBackend;
beforeEach(() => {
  fb = fakeBackend();
});

const started = () =>
  startedOn(
    fb,
    [
      { id: 'A', projectPath: '/a' },
      { id: 'B', projectPath: '/b' },
    ],
    'A',
  );

// What a rejected action answers, and what the notice that shows it would offer.
async function refusal(store: AppStore, work: Promise<unknown>) {
  const settled = work.then(
    () => null,
    (err: unknown) => err,
  );
  await vi.advanceTimersByTimeAsync(200);
  const e = await settled;
  store.getState().showFailure('here', e);
  const s = store.getState();
  return { text: s.failures.here, action: s.failureActions.here };
}

const tab = (store: AppStore, id: string) => store.getState().tabs.find((t) => t.id === id)!;

describe('a tab whose agent terminal has ended', () => {
  it('a session clicked is not typed into it; the notice restarts the terminal on that session', async () => {
    const store = await started();
    const before = tab(store, 'A').sessionId;
    store.getState().setTerminalEnded('A', true);
    const { text, action } = await refusal(store, store.getState().resumeSession('3f2a9c1e-7b4d'));
    expect(text).toBe('The terminal of "a" has ended, so the session was not resumed.');
    expect(fb.typed).toEqual([]);
    expect(tab(store, 'A').sessionId).toBe(before);

    expect(action?.label).toBe('Restart and resume');
    void action!.run();
    await vi.advanceTimersByTimeAsync(RESTART_DELAY_MS);
    expect(fb.killed).toEqual(['A']);
    expect(tab(store, 'A')).toMatchObject({ sessionId: '3f2a9c1e-7b4d', needsRestart: true });
  });

  it('a search hit keeps the search open and types nothing, for the active tab and for another tab on its project', async () => {
    const store = await started();
    for (const [ended, hit] of [
      ['A', { id: 'sid-1', projectPath: '/a' }],
      ['B', { id: 'sid-2', projectPath: '/b/' }],
    ] as const) {
      store.getState().setTerminalEnded(ended, true);
      store.getState().setSessionSearchOpen(true);
      const { text, action } = await refusal(store, store.getState().openSessionInTab(hit as never));
      await vi.advanceTimersByTimeAsync(500);
      expect(text).toBe(`The terminal of "${ended.toLowerCase()}" has ended, so the session was not resumed.`);
      expect(store.getState()).toMatchObject({ sessionSearchOpen: true, activeTabId: 'A' });
      expect(fb.typed).toEqual([]);
      store.getState().setTerminalEnded(ended, false);
      if (ended === 'B') {
        void action!.run();
        await vi.advanceTimersByTimeAsync(RESTART_DELAY_MS);
        expect(store.getState()).toMatchObject({ sessionSearchOpen: false, activeTabId: 'B' });
        expect(tab(store, 'B')).toMatchObject({ sessionId: 'sid-2', needsRestart: true });
      }
    }
  });

  it.each<[string, (s: AppState) => Promise<void>, string]>([
    ['compact', (s) => s.compact(), '/compact was not sent'],
    ['clear', (s) => s.clear(), '/clear was not sent'],
    ['memory', (s) => s.openMemory(), '/memory was not sent'],
    ['doctor', (s) => s.runDoctor(), '/doctor was not sent'],
    ['the model', (s) => s.setModel('sonnet'), '/model sonnet was not sent'],
    ['an image', (s) => s.selectImageFile(), 'nothing can be typed into it'],
    ['a capture', (s) => s.startCapture(), 'nothing can be typed into it'],
  ])('%s is refused with the way on, and nothing else changes', async (_name, act, notDone) => {
    const store = await started();
    store.getState().updateTab('A', { sessionId: 's', contextUsage: 40 });
    store.getState().setTerminalEnded('A', true);
    const model = store.getState().model;
    const calls = fb.bridge.calls.length;
    const { text, action } = await refusal(store, act(store.getState()));
    await vi.advanceTimersByTimeAsync(2500);
    expect(text).toBe(`The terminal of "a" has ended, so ${notDone}.`);
    expect(action?.label).toBe('Restart terminal');
    const asked = fb.bridge.calls.slice(calls).map((c) => c.name);
    expect(asked.filter((n) => !['read_session_events', 'read_status_data', 'set_config'].includes(n))).toEqual([]);
    expect(tab(store, 'A')).toMatchObject({ sessionId: 's', contextUsage: 40 });
    expect(store.getState().model).toBe(model);
  });

  it('a restarted pane takes input again', async () => {
    const store = await started();
    store.getState().setTerminalEnded('A', true);
    store.getState().setTerminalEnded('A', false);
    const done = store.getState().compact();
    await vi.advanceTimersByTimeAsync(200);
    await done;
    expect(fb.typed[0]).toEqual({ id: 'A', data: '/compact' });
  });
});
