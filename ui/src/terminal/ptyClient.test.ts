// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest';
import {
  backendPty,
  FLOOD_WRITE_LIMIT,
  HIDDEN_BACKLOG,
  listenWithFlow,
  OUTPUT_BACKLOG,
  WRITE_LIMIT,
  writeLimit,
} from './ptyClient';
import type { OutputGate } from './outputFrames';
import { noteUserInput, TYPING_MS } from './typing';

// The page's bridge, answering each call when the test says.
const calls = vi.hoisted(() => [] as { cmd: string; args: any; answer: (ok: boolean) => void }[]);
vi.mock('../bridge', () => {
  const invoke = (cmd: string, args: any) =>
    new Promise((res, rej) => calls.push({ cmd, args, answer: (ok) => (ok ? res(null) : rej('write failed')) }));
  return { bridge: { invoke }, invoke, listen: () => () => {}, flow: () => {} };
});

type Handler = (e: { payload: unknown }) => void;

// A gate that never holds a terminal back: the pane the user works in.
const everyTurn: OutputGate = { allowance: () => Infinity, spent() {}, wait() {}, forget() {} };

// A listener whose pane keeps the very bytes it was given (no copy), to see what is reused.
function listenLive() {
  const live: Array<{ bytes: Uint8Array; parsed: () => void }> = [];
  const handlers = new Map<string, Handler>();
  listenWithFlow(
    't',
    { output: (bytes, parsed) => live.push({ bytes, parsed }), exit: () => {} },
    (event, h) => (handlers.set(event, h), () => handlers.delete(event)),
    () => {},
    { window: 1 << 20, hidden: () => false, limit: () => WRITE_LIMIT, gate: everyTurn },
  );
  return { live, handlers };
}

function setup(window = 1000, hidden = () => false, limit = () => WRITE_LIMIT, gate: OutputGate = everyTurn) {
  const sent: unknown[] = [];
  const handlers = new Map<string, Handler>();
  const on = (event: string, h: Handler) => {
    handlers.set(event, h);
    return () => handlers.delete(event);
  };
  // What the pane got, in order: writes (with their parsed callbacks) and exit reports.
  const got: Array<{ bytes: Uint8Array; parsed: () => void } | 'exit'> = [];
  const writes = () => got.filter((g) => g !== 'exit');
  const arrived: number[] = [];
  const stop = listenWithFlow(
    't',
    {
      arrived: (bytes) => arrived.push(bytes.length),
      output: (bytes, parsed) => got.push({ bytes: bytes.slice(), parsed }), // reused once parsed
      exit: () => got.push('exit'),
    },
    on,
    (event, m) => sent.push({ event, ...m }),
    { window, hidden, limit, gate },
  );
  let next = 0;
  // n bytes of output counting up from where the last ended, so order shows in the values.
  const deliver = (n: number) => {
    const payload = new Uint8Array(n);
    for (let i = 0; i < n; i++) payload[i] = next++ & 0xff;
    handlers.get('pty-output-t')?.({ payload });
  };
  const exit = () => handlers.get('pty-exit-t')?.({ payload: null });
  const tick = () => new Promise<void>((r) => setTimeout(r, 0));
  // Parses every write, also those that go in meanwhile.
  const parseAll = () => {
    for (let i = 0; i < writes().length; i++) writes()[i].parsed();
  };
  const sizes = () => writes().map((w) => w.bytes.length);
  return { sent, got, writes, sizes, arrived, stop, deliver, exit, tick, parseAll, listening: () => handlers.size > 0 };
}

const acks = (sent: unknown[]) => sent.filter((m) => 'consumed' in (m as object));
const joined = (ws: Array<{ bytes: Uint8Array }>) => ws.flatMap((w) => [...w.bytes]);

describe('terminal output under a window', () => {
  it('joins what came in one task into one write, acknowledges it once parsed, closes with the subscription', async () => {
    const f = setup();
    expect(f.sent).toEqual([{ event: 'pty-output-t', window: 1000 }]);
    f.deliver(10);
    f.deliver(20);
    f.deliver(30);
    expect(f.got).toHaveLength(0); // the rest of the task may bring more
    await f.tick();
    expect(f.writes().map((w) => w.bytes.length)).toEqual([60]);
    expect(f.arrived).toEqual([10, 20, 30]); // each chunk as it was read, for the prompt watch
    f.writes()[0].parsed();
    f.writes()[0].parsed(); // twice counts once
    expect(acks(f.sent)).toHaveLength(0);
    await f.tick();
    expect(acks(f.sent)).toEqual([{ event: 'pty-output-t', consumed: 60 }]);
    f.deliver(5);
    await f.tick();
    f.deliver(7); // never reaches the pane: the subscription ends first
    f.stop();
    f.writes()[1].parsed(); // after the end: nothing more is said of it
    await f.tick();
    expect(f.listening()).toBe(false);
    expect(f.writes()).toHaveLength(2);
    expect(f.sent.slice(2)).toEqual([{ event: 'pty-output-t', window: 0 }]);
  });

  it('keeps one write in the emulator; what comes meanwhile waits and goes in joined, in order, in writes of at most the limit', async () => {
    const f = setup(16 * WRITE_LIMIT);
    const flood = (5 * WRITE_LIMIT) / 2;
    f.deliver(100);
    await f.tick();
    for (let n = 0; n < flood; n += 4096) f.deliver(4096); // a flood while the first is unparsed
    await f.tick();
    expect(f.sizes()).toEqual([100]);
    f.writes()[0].parsed(); // the next goes in at once, inside the emulator's parse
    expect(f.sizes()).toEqual([100, WRITE_LIMIT]);
    f.writes()[1].parsed();
    f.writes()[2].parsed();
    expect(f.sizes()).toEqual([100, WRITE_LIMIT, WRITE_LIMIT, flood - 2 * WRITE_LIMIT]);
    expect(joined(f.writes())).toEqual(Array.from({ length: 100 + flood }, (_, i) => i & 0xff));
  });

  it('joins a flood into large writes while nobody types, and into small ones from a key on until the user has stopped', async () => {
    let now = 100_000;
    const clock = vi.spyOn(performance, 'now').mockImplementation(() => now);
    try {
      const f = setup(16 * FLOOD_WRITE_LIMIT, () => false, writeLimit);
      f.deliver(1);
      await f.tick();
      for (let n = 0; n < 3 * FLOOD_WRITE_LIMIT; n += 4096) f.deliver(4096);
      f.writes()[0].parsed();
      expect(f.sizes()).toEqual([1, FLOOD_WRITE_LIMIT]);
      noteUserInput();
      f.writes()[1].parsed();
      expect(f.sizes().at(-1)).toBe(WRITE_LIMIT);
      now += TYPING_MS - 1;
      f.writes()[2].parsed();
      expect(f.sizes().at(-1)).toBe(WRITE_LIMIT);
      now += 1;
      f.writes()[3].parsed();
      expect(f.sizes().at(-1)).toBe(FLOOD_WRITE_LIMIT);
    } finally {
      clock.mockRestore();
    }
  });

  it('never reuses the bytes of a write the emulator has not parsed yet', async () => {
    const { live, handlers } = listenLive();
    let next = 0;
    const expected: number[] = [];
    const flood = (n: number) => {
      for (let i = 0; i < n; i++) {
        const payload = new Uint8Array(1024).fill(next++ & 0xff); // each chunk its own value
        expected.push(...payload);
        handlers.get('pty-output-t')!({ payload });
      }
    };
    flood((3 * WRITE_LIMIT) / 1024); // joined writes, one in the emulator
    await Promise.resolve();
    let checked = 0;
    const check = (w: { bytes: Uint8Array }) => {
      expect([...w.bytes]).toEqual(expected.slice(checked, checked + w.bytes.length));
      checked += w.bytes.length;
    };
    check(live[0]);
    live[0].parsed(); // the next write goes in, perhaps in the first one's buffer
    flood(WRITE_LIMIT / 1024);
    await Promise.resolve();
    check(live[1]); // still unparsed: untouched by the writes made since
    live[1].parsed();
    check(live[2]);
    live[2].parsed();
    check(live[3]);
  });

  it('takes chunks that lie one after another in one buffer as one write of that buffer, and copies others', async () => {
    const { live, handlers } = listenLive();
    const deliver = (payload: Uint8Array) => handlers.get('pty-output-t')!({ payload });
    const delivery = Uint8Array.from({ length: 3000 }, (_, i) => i & 0xff); // one decoded delivery
    deliver(Uint8Array.of(7));
    await Promise.resolve();
    deliver(delivery.subarray(0, 1000));
    deliver(delivery.subarray(1000, 2500));
    deliver(delivery.subarray(2500));
    live[0].parsed();
    expect(live[1].bytes.buffer).toBe(delivery.buffer);
    expect([...live[1].bytes]).toEqual([...delivery]);
    deliver(delivery.subarray(0, 10));
    deliver(delivery.subarray(20, 30)); // a gap: copied
    live[1].parsed();
    expect(live[2].bytes.buffer).not.toBe(delivery.buffer);
    expect([...live[2].bytes]).toEqual([...delivery.subarray(0, 10), ...delivery.subarray(20, 30)]);
  });

  it('acknowledges output as it is taken, a quarter of the window at a time, while less than the backlog waits unparsed', async () => {
    const f = setup(OUTPUT_BACKLOG / 4);
    for (let i = 0; i < OUTPUT_BACKLOG / 4096; i++) f.deliver(4096);
    // The emulator has parsed nothing yet, and the child was told of all of it.
    expect(acks(f.sent)).toHaveLength(16);
    expect(acks(f.sent).every((m) => (m as { consumed: number }).consumed === OUTPUT_BACKLOG / 16)).toBe(true);
    f.deliver(4096); // beyond the backlog: acknowledged once parsed
    f.deliver(4096);
    await f.tick();
    expect(acks(f.sent)).toHaveLength(16);
    f.parseAll();
    expect(acks(f.sent)).toHaveLength(16); // the rest goes once the emulator has caught up, with the task
    await f.tick();
    expect(acks(f.sent).slice(16)).toEqual([{ event: 'pty-output-t', consumed: 8192 }]);
  });

  it('passes an exit report on behind the output that came before it, and what comes after behind it', async () => {
    const f = setup(1 << 20);
    f.deliver(10);
    await f.tick();
    f.deliver(20); // waits: a write is unparsed
    f.exit();
    f.deliver(30);
    f.exit();
    await f.tick();
    const seen = () => f.got.map((g) => (g === 'exit' ? g : g.bytes.length));
    expect(seen()).toEqual([10]);
    f.writes()[0].parsed(); // the emulator takes the report in order behind the write before it
    expect(seen()).toEqual([10, 20, 'exit']);
    f.writes()[1].parsed();
    expect(seen()).toEqual([10, 20, 'exit', 30, 'exit']);
  });

  it.each([
    ['visible', false, OUTPUT_BACKLOG],
    ['hidden', true, HIDDEN_BACKLOG],
  ])('takes output ahead of the emulator on a %s page up to its backlog', async (_name, hidden, cap) => {
    const f = setup(4 * cap, () => hidden);
    f.deliver(cap); // nothing waits yet: taken
    f.deliver(10); // the backlog is full: waits for the emulator
    expect(acks(f.sent)).toEqual([{ event: 'pty-output-t', consumed: cap }]);
    await f.tick();
    f.parseAll();
    await f.tick();
    expect(acks(f.sent).slice(1)).toEqual([{ event: 'pty-output-t', consumed: 10 }]);
  });
});

describe('terminal writes', () => {
  it('reach the back end one at a time, in order: what is typed meanwhile follows as one write', async () => {
    calls.length = 0;
    const tick = () => new Promise<void>((r) => setTimeout(r, 0));
    const done: string[] = [];
    for (const k of ['t', 'h', 'a', 't']) void backendPty.write('pane', k).then(() => done.push(k));
    expect(calls.map((c) => c.args.data)).toEqual(['t']);
    calls[0].answer(true);
    await tick();
    expect(calls.map((c) => c.args.data)).toEqual(['t', 'hat']);
    expect(done).toEqual(['t']);
    // A failed write fails its own callers; the next write still goes.
    const failed = backendPty.write('pane', ' x');
    calls[1].answer(true);
    await tick();
    expect(calls.map((c) => c.args.data)).toEqual(['t', 'hat', ' x']);
    calls[2].answer(false);
    await expect(failed).rejects.toBe('write failed');
    void backendPty.write('pane', '!');
    await tick();
    expect(calls.map((c) => c.args.data)).toEqual(['t', 'hat', ' x', '!']);
    expect(done).toEqual(['t', 'h', 'a', 't']);
  });
});
