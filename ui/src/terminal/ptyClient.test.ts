// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest';
import { backendPty, HIDDEN_BACKLOG, listenWithFlow } from './ptyClient';

// The page's bridge, answering each call when the test says.
const calls = vi.hoisted(() => [] as { cmd: string; args: any; answer: (ok: boolean) => void }[]);
vi.mock('../bridge', () => {
  const invoke = (cmd: string, args: any) =>
    new Promise((res, rej) => calls.push({ cmd, args, answer: (ok) => (ok ? res(null) : rej('write failed')) }));
  return { bridge: { invoke }, invoke, listen: () => () => {}, flow: () => {} };
});

type Handler = (e: { payload: unknown }) => void;

function setup(window = 1000, hidden = () => false) {
  const sent: unknown[] = [];
  let handler: Handler | null = null;
  const on = (_event: string, h: Handler) => {
    handler = h;
    return () => (handler = null);
  };
  const got: Array<{ bytes: Uint8Array; parsed: () => void }> = [];
  const stop = listenWithFlow('pty-output-t', (bytes, parsed) => got.push({ bytes, parsed }), on, (event, m) => sent.push({ event, ...m }), window, hidden);
  const deliver = (n: number) => handler?.({ payload: Array(n).fill(65) });
  const tick = () => new Promise<void>((r) => setTimeout(r, 0));
  return { sent, got, stop, deliver, tick, listening: () => handler !== null };
}

describe('terminal output under a window', () => {
  it('opens the window, acknowledges parsed bytes together once the task ends, closes with the subscription', async () => {
    const f = setup();
    expect(f.sent).toEqual([{ event: 'pty-output-t', window: 1000 }]);
    f.deliver(10);
    f.deliver(20);
    f.deliver(30);
    expect(f.got.map((g) => g.bytes.length)).toEqual([10, 20, 30]);
    f.got[0].parsed();
    f.got[1].parsed();
    f.got[1].parsed(); // twice counts once
    expect(f.sent).toHaveLength(1);
    await f.tick();
    expect(f.sent.slice(1)).toEqual([{ event: 'pty-output-t', consumed: 30 }]);
    f.stop();
    f.got[2].parsed(); // after the end: nothing more is said of it
    await f.tick();
    expect(f.listening()).toBe(false);
    expect(f.sent.slice(2)).toEqual([{ event: 'pty-output-t', window: 0 }]);
  });

  it('acknowledges at once past a sixteenth of the window, so a long parse does not stall the child', () => {
    const f = setup(1600);
    f.deliver(40);
    f.deliver(60);
    f.got[0].parsed();
    expect(f.sent).toHaveLength(1);
    f.got[1].parsed();
    expect(f.sent.slice(1)).toEqual([{ event: 'pty-output-t', consumed: 100 }]);
  });

  it('acknowledges on arrival while the page is hidden, until the unparsed output reaches the cap', () => {
    let hidden = true;
    const f = setup(HIDDEN_BACKLOG, () => hidden);
    const big = HIDDEN_BACKLOG / 2;
    f.deliver(big);
    f.deliver(big); // still under the cap when it came
    f.deliver(big); // over it: waits for the emulator
    expect(f.sent.slice(1)).toEqual([{ event: 'pty-output-t', consumed: big }, { event: 'pty-output-t', consumed: big }]);
    f.got[0].parsed(); // acknowledged already: nothing more
    expect(f.sent).toHaveLength(3);
    f.got[2].parsed();
    expect(f.sent.slice(3)).toEqual([{ event: 'pty-output-t', consumed: big }]);
    hidden = false;
    f.deliver(10);
    expect(f.sent).toHaveLength(4); // visible again: acknowledged once parsed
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
