import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeBackend, startedOn, type FakeBackend } from '../testing/fakeBackend';
import { quietFakeTimersPerTest } from '../testing/quiet';
import { RESTART_DELAY_MS } from './slices/tabs';

quietFakeTimersPerTest();
let fb: FakeBackend;
// What pty_kill answers, by terminal id (absent: it works).
let answers: Map<string, string>;
beforeEach(() => {
  fb = fakeBackend();
  answers = new Map();
  fb.bridge.on('pty_kill', (a) => {
    const e = answers.get(a.id);
    if (e) throw e;
    fb.killed.push(a.id);
  });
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

const REFUSED = 'Failed to end the process tree: Operation not permitted';

describe("a kill's failure", () => {
  it('closing a tab closes it all the same and says so at the tab bar; a terminal already gone is no failure', async () => {
    const store = await started();
    answers.set('A', REFUSED);
    await store.getState().closeTab('A');
    expect(store.getState().tabs.map((t) => t.id)).toEqual(['B']);
    expect(store.getState().failures).toEqual({ tabs: `Could not end the terminal of "a": ${REFUSED}` });

    // The next close that works takes it away; "PTY not found" means the terminal had ended.
    answers.set('B', 'PTY not found');
    await store.getState().closeTab('B');
    expect(store.getState().failures).toEqual({});
  });

  it('closing a shell pane closes it all the same and says so beside the tab’s panes', async () => {
    const store = await started();
    const split = store.getState().addSplit('A')!;
    answers.set(`A-${split.id}`, REFUSED);
    await store.getState().removeSplit('A', split.id);
    expect(store.getState().tabs[0].splits).toHaveLength(1);
    expect(store.getState().failures).toEqual({ 'panes:A': `Could not end the closed terminal: ${REFUSED}` });
    // Gone with its tab.
    await store.getState().closeTab('A');
    expect(store.getState().failures).toEqual({});
  });

  it('a restart whose kill fails still restarts, and says so on the tab’s terminal', async () => {
    const store = await started();
    answers.set('A', REFUSED);
    const done = store.getState().restartPtyWithSession('A');
    await vi.advanceTimersByTimeAsync(RESTART_DELAY_MS);
    await done;
    expect(store.getState().tabs[0].needsRestart).toBe(true);
    expect(store.getState().failures).toEqual({ 'terminal:A': `Could not end the terminal to restart it: ${REFUSED}` });
  });
});
