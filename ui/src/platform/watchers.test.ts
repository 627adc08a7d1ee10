import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeBridge, flush } from '../testing/fakeBridge';
import { watchFile, watchSessionEvents, watchStatusData } from './watchers';

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const EVENTS = '/home/u/.marnel/session-event.json';
const STATUS = '/home/u/.marnel/status-data.json';

function eventFile() {
  // The file as the hook bridge keeps it: appended to by hooks, emptied by each read.
  let lines: any[] = [];
  const b = new FakeBridge()
    .withWatcher()
    .on('get_session_event_path_cmd', () => EVENTS)
    .on('read_session_events', () => {
      const out = lines;
      lines = [];
      return out;
    });
  return { b, append: (...evs: any[]) => lines.push(...evs) };
}

describe('watchSessionEvents', () => {
  it('reads first at the first poll, hands events over in file order, once each', async () => {
    const { b, append } = eventFile();
    const seen: string[] = [];
    await watchSessionEvents(b, (e) => seen.push(e.hook_event_name));
    append({ hook_event_name: 'SessionStart' }, { hook_event_name: 'UserPromptSubmit' }, { hook_event_name: 'Stop' });
    expect(b.callsOf('read_session_events')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1500);
    expect(seen).toEqual(['SessionStart', 'UserPromptSubmit', 'Stop']);
    await vi.advanceTimersByTimeAsync(1500);
    expect(seen).toHaveLength(3);
  });

  it('an exception for the second event still lets the third through', async () => {
    const { error } = { error: vi.spyOn(console, 'error').mockImplementation(() => {}) };
    const { b, append } = eventFile();
    const seen: number[] = [];
    await watchSessionEvents(b, (e: any) => {
      if (e.n === 2) throw new Error('boom');
      seen.push(e.n);
    });
    append({ n: 1 }, { n: 2 }, { n: 3 });
    await vi.advanceTimersByTimeAsync(1500);
    expect(seen).toEqual([1, 3]);
    expect(error.mock.calls.some((c) => c[0] === '[Hook] Callback error:')).toBe(true);
  });

  it('a change notice reads 50 ms later; reads never overlap', async () => {
    const { b, append } = eventFile();
    let release: () => void = () => {};
    let slow = false;
    const inner = b.commands.get('read_session_events')!;
    b.on('read_session_events', async (a) => {
      if (slow) await new Promise<void>((r) => (release = r));
      return inner(a);
    });
    const seen: number[] = [];
    await watchSessionEvents(b, (e: any) => seen.push(e.n));
    append({ n: 1 });
    b.notify(EVENTS, 'modify');
    await vi.advanceTimersByTimeAsync(49);
    expect(seen).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(seen).toEqual([1]);

    slow = true;
    append({ n: 2 });
    await vi.advanceTimersByTimeAsync(1500 - 50); // first poll: its read hangs
    const reads = b.callsOf('read_session_events').length;
    b.notify(EVENTS, 'create');
    await vi.advanceTimersByTimeAsync(1500); // the notice's read and the next poll fall due meanwhile
    expect(b.callsOf('read_session_events')).toHaveLength(reads);
    slow = false;
    release();
    await flush();
    expect(seen).toEqual([1, 2]);
  });

  it('without a platform watch it still polls, and the handle stops everything', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { b, append } = eventFile();
    b.onPlatform('fs.watch', () => {
      throw 'watching is not allowed here';
    });
    const seen: number[] = [];
    const stop = await watchSessionEvents(b, (e: any) => seen.push(e.n));
    expect(warn.mock.calls[0][0]).toBe('[Hook] Native file watcher failed, using polling only:');
    expect(b.openChannels.size).toBe(0);
    append({ n: 1 });
    await vi.advanceTimersByTimeAsync(1500);
    expect(seen).toEqual([1]);
    stop();
    append({ n: 2 });
    await vi.advanceTimersByTimeAsync(5000);
    expect(seen).toEqual([1]);
  });
});

describe('watchStatusData', () => {
  function statusFile(initial: unknown) {
    let doc: unknown = initial;
    const b = new FakeBridge()
      .withWatcher()
      .on('get_status_data_path_cmd', () => STATUS)
      .on('read_status_data', () => doc);
    return { b, set: (d: unknown) => (doc = d) };
  }

  it('a file without a record delivers nothing', async () => {
    const { b } = statusFile(null);
    const got: unknown[] = [];
    await watchStatusData(b, (r) => got.push(r));
    await vi.advanceTimersByTimeAsync(6000);
    expect(got).toEqual([]);
  });

  it('an unchanged record comes at most twice; a change comes once', async () => {
    const { b, set } = statusFile({ session_id: 's', n: 1 });
    const got: any[] = [];
    await watchStatusData(b, (r) => got.push(r.n));
    expect(got).toEqual([1]);
    await vi.advanceTimersByTimeAsync(2000);
    await vi.advanceTimersByTimeAsync(4000);
    expect(got).toEqual([1, 1]);
    set({ session_id: 's', n: 2 });
    b.notify(STATUS, 'modify');
    await vi.advanceTimersByTimeAsync(100);
    expect(got).toEqual([1, 1, 2]);
    await vi.advanceTimersByTimeAsync(4000);
    expect(got).toEqual([1, 1, 2]);
  });

  it('ignores creation notices and keeps polling after a failed read', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { b, set } = statusFile(null);
    const got: any[] = [];
    await watchStatusData(b, (r) => got.push(r.n));
    set({ n: 5 });
    b.notify(STATUS, 'create');
    await vi.advanceTimersByTimeAsync(1000);
    expect(got).toEqual([]);
    b.on('read_status_data', () => {
      throw 'Failed to read status data: gone';
    });
    await vi.advanceTimersByTimeAsync(1000);
    expect(error).toHaveBeenCalled();
    b.on('read_status_data', () => ({ n: 6 }));
    await vi.advanceTimersByTimeAsync(2000);
    expect(got).toEqual([6]);
  });
});

describe('watchFile', () => {
  it('a single file reports modifications only; a recursive watch every notice', async () => {
    const b = new FakeBridge().withWatcher();
    const flat: string[] = [];
    const deep: string[] = [];
    const stopFlat = await watchFile(b, '/t/a.jsonl', (n) => flat.push(n.kind));
    await watchFile(b, '/teams', (n) => deep.push(n.kind), { recursive: true });
    for (const k of ['create', 'modify', 'remove']) {
      b.notify('/t/a.jsonl', k);
      b.notify('/teams', k);
    }
    expect(flat).toEqual(['modify']);
    expect(deep).toEqual(['create', 'modify', 'remove']);
    stopFlat();
    expect(b.watchCount()).toBe(1);
    b.notify('/t/a.jsonl', 'modify');
    expect(flat).toEqual(['modify']);
  });

  it('rejects when the watch cannot start', async () => {
    const b = new FakeBridge().onPlatform('fs.watch', () => {
      throw 'forbidden path';
    });
    await expect(watchFile(b, '/p/.git', () => {})).rejects.toBe('forbidden path');
    expect(b.openChannels.size).toBe(0);
  });
});
