// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { FRAME_FALLBACK_MS, OutputFrames } from './outputFrames';
import { FLOOD_WRITE_LIMIT, listenWithFlow, OUTPUT_BACKLOG, OUTPUT_WINDOW } from './ptyClient';

const BUDGET = 8192;

type Handler = (e: { payload: unknown }) => void;

afterEach(() => vi.useRealTimers());

// The page's scheduler with frames the test draws, and terminals listening under it whose
// emulators parse when the test says. Without `timers` no frame is ever counted as missing, so
// a slow run sees no turns but those of the frames drawn.
function page(hidden = () => false, timers = false) {
  let frameWaiters: Array<() => void> = [];
  const never = () => {};
  const frames = new OutputFrames(BUDGET, (f) => frameWaiters.push(f), hidden, timers ? undefined : never);
  const frame = () => {
    const f = frameWaiters;
    frameWaiters = [];
    for (const w of f) w();
  };
  // Every write handed to any emulator, in the order handed, with the pane it went to.
  const handed: Array<{ id: string; bytes: Uint8Array; parsed: () => void; done: boolean }> = [];
  const panes = new Map<string, { deliver(n: number): void; exit(): void; got: Array<number | 'exit'> }>();
  // What each terminal told the back end it has taken (the back end holds the child beyond it).
  const acknowledged = new Map<string, number>();
  const terminal = (id: string) => {
    const handlers = new Map<string, Handler>();
    const got: Array<number | 'exit'> = [];
    let next = 0;
    listenWithFlow(
      id,
      {
        output: (bytes, parsed) => {
          // The emulator queues what it is handed, in order: the exit report's text too.
          got.push(...bytes);
          const w = { id, bytes: bytes.slice(), parsed: () => {}, done: false };
          w.parsed = () => {
            if (w.done) return;
            w.done = true;
            parsed();
          };
          handed.push(w);
        },
        exit: () => got.push('exit'),
      },
      (event, h) => (handlers.set(event, h), () => handlers.delete(event)),
      (_event, m) => {
        if ('consumed' in m) acknowledged.set(id, (acknowledged.get(id) ?? 0) + m.consumed);
      },
      { window: OUTPUT_WINDOW, hidden, limit: () => FLOOD_WRITE_LIMIT, gate: frames },
    );
    const pane = {
      // n bytes counting up from where the last ended, so order shows in the values.
      deliver: (n: number) => {
        const payload = new Uint8Array(n);
        for (let i = 0; i < n; i++) payload[i] = next++ & 0xff;
        handlers.get(`pty-output-${id}`)?.({ payload });
      },
      exit: () => handlers.get(`pty-exit-${id}`)?.({ payload: null }),
      got,
    };
    panes.set(id, pane);
    return pane;
  };
  const tick = () => new Promise<void>((r) => setTimeout(r, 0));
  // The emulators parse everything handed to them, also what is handed meanwhile.
  const parseAll = () => {
    for (let i = 0; i < handed.length; i++) handed[i].parsed();
  };
  const unparsed = (id: string) => handed.filter((w) => w.id === id && !w.done).reduce((n, w) => n + w.bytes.length, 0);
  const handedTo = (id: string) => handed.filter((w) => w.id === id);
  return { frames, frame, terminal, tick, parseAll, unparsed, handed, handedTo, acknowledged };
}

const counting = (n: number) => Array.from({ length: n }, (_, i) => i & 0xff);
// Where what a pane got first differs from what it should have got (-1: nowhere).
const firstDifference = (got: unknown[], want: unknown[]) =>
  got.length === want.length ? got.findIndex((v, i) => v !== want[i]) : Math.min(got.length, want.length);

describe('turns of terminal output', () => {
  it("puts the front pane's echo ahead of a flood in another pane: behind it waits one frame's budget at most", async () => {
    const p = page();
    const flood = p.terminal('shell');
    const agent = p.terminal('agent');
    p.frames.setFront('agent');
    for (let n = 0; n < 4 * FLOOD_WRITE_LIMIT; n += 4096) flood.deliver(4096);
    await p.tick();
    // However much the flood brought, its emulator was handed a frame's budget, no more.
    expect(p.unparsed('shell')).toBeLessThanOrEqual(BUDGET);
    p.parseAll();
    expect(p.handedTo('shell')).toHaveLength(1); // the budget is spent until the next frame
    agent.deliver(3); // the echo
    await p.tick();
    expect(p.handed.at(-1)!.id).toBe('agent'); // at once, without a frame
    // What waits for its turn is owed to the back end, which holds the child back meanwhile: the
    // page has taken no more than its backlog ahead of the emulator.
    expect(p.acknowledged.get('shell')).toBe(OUTPUT_BACKLOG);
    // Frame after frame the flood goes on, a budget at a time, in order, none of it lost, and its
    // end after its last byte.
    flood.exit();
    for (let f = 0; f < 200 && !flood.got.includes('exit'); f++) {
      p.frame();
      await p.tick();
      expect(p.unparsed('shell')).toBeLessThanOrEqual(BUDGET);
      p.parseAll();
    }
    expect(firstDifference(flood.got, [...counting(4 * FLOOD_WRITE_LIMIT), 'exit'])).toBe(-1);
    await p.tick();
    expect(p.acknowledged.get('shell')).toBe(4 * FLOOD_WRITE_LIMIT);
    expect(agent.got).toEqual(counting(3));
  });

  it('lets the panes the user does not work in take turns at the budget, in the order they waited', async () => {
    const p = page();
    const a = p.terminal('a');
    const b = p.terminal('b');
    p.frames.setFront('agent');
    a.deliver(4 * BUDGET);
    b.deliver(4 * BUDGET);
    await p.tick();
    const order = () => p.handed.map((w) => w.id).join('');
    expect(order()).toBe('a'); // b found the budget spent
    for (let f = 0; f < 5; f++) {
      p.parseAll();
      p.frame();
      await p.tick();
    }
    expect(order()).toBe('abab' + 'ab');
  });

  it('hands a pane its waiting output at once when it comes to the front', async () => {
    const p = page();
    const shell = p.terminal('shell');
    shell.deliver(3 * BUDGET);
    await p.tick();
    p.parseAll();
    expect(p.handedTo('shell')).toHaveLength(1);
    p.frames.setFront('shell'); // the user clicked into it
    await p.tick();
    expect(p.handedTo('shell').map((w) => w.bytes.length)).toEqual([BUDGET, 2 * BUDGET]);
  });

  it.each([
    // The window covered: no frame comes, and the budget is renewed after a while all the same.
    ['no frame comes', false, 3 * FRAME_FALLBACK_MS],
    // Nobody waits for an echo on a hidden page, and its timers may run once a second at best.
    ['the page is hidden', true, 0],
  ])('goes on when %s', async (_name, isHidden, ms) => {
    vi.useFakeTimers();
    let hidden = false;
    const p = page(() => hidden, true);
    const shell = p.terminal('shell');
    shell.deliver(3 * BUDGET);
    await vi.advanceTimersByTimeAsync(0);
    expect(p.handedTo('shell')).toHaveLength(1);
    hidden = isHidden;
    for (let i = 0; i < 3; i++) {
      p.parseAll();
      await vi.advanceTimersByTimeAsync(ms);
    }
    expect(shell.got).toEqual(counting(3 * BUDGET));
  });
});
