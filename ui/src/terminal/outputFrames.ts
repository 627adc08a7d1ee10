// Which terminal's output goes into its emulator when. The emulators share the page's one
// thread: a write handed to one is parsed whole, in a task of its own, before anything queued
// behind it runs, an echo in another pane included. So the pane the user works in (the one typed
// into or focused last) hands its output on at once, and every other pane takes turns at a budget
// of bytes per frame: however fast they flood, what the front pane's echo can wait behind is one
// budget's worth of parsing. A pane over its budget keeps its output waiting, in order, and the
// back end's window holds its child back meanwhile, so nothing is lost and memory stays bounded.

// Bytes all the other panes together hand to their emulators per frame: a few milliseconds of
// parsing (`yes` parses at 10-30 MB/s in the desktop window and in Chromium), which at 60 frames a
// second still shows a background flood at several MB/s. bench/page/terminal_bench.mjs measures
// the echo beside such a flood.
export const FRAME_BUDGET = 48 * 1024;

// When no frame comes (the window covered, frames held back by a busy machine), the budget is
// renewed after this long all the same, so no pane waits for ever.
export const FRAME_FALLBACK_MS = 100;

export interface OutputGate {
  // How many bytes the terminal may hand to its emulator now: 0 when it must wait.
  allowance(id: string): number;
  // The terminal handed n bytes to its emulator.
  spent(id: string, n: number): void;
  // The terminal has output waiting and no allowance: `resume` is called once it may go on
  // (once, however often it asked meanwhile).
  wait(id: string, resume: () => void): void;
  // The terminal's output has stopped: it waits for no turn any more.
  forget(id: string): void;
}

type Later = (f: () => void) => void;

const animationFrame: Later = (f) => {
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => f());
};
const fallback: Later = (f) => setTimeout(f, FRAME_FALLBACK_MS);

export class OutputFrames implements OutputGate {
  private front: string | null = null;
  private left: number;
  // Terminals waiting for a turn, in the order they asked.
  private readonly queue = new Map<string, () => void>();
  private tickAsked = false;
  private tickSeq = 0;

  constructor(
    private readonly budget = FRAME_BUDGET,
    private readonly nextFrame: Later = animationFrame,
    private readonly hidden: () => boolean = () => typeof document !== 'undefined' && document.hidden,
    // Calls back when no frame has come for long enough.
    private readonly noFrame: Later = fallback,
  ) {
    this.left = budget;
  }

  // The pane the user works in now: its output never waits for a turn.
  setFront(id: string): void {
    if (this.front === id) return;
    this.front = id;
    const resume = this.queue.get(id);
    if (!resume) return;
    this.queue.delete(id);
    queueMicrotask(resume);
  }

  // The pane is no longer the one worked in (it went away, or its tab did).
  leaveFront(id: string): void {
    if (this.front === id) this.front = null;
  }

  isFront(id: string): boolean {
    return this.front === id;
  }

  allowance(id: string): number {
    // A hidden page draws no frames and nobody waits for an echo on it.
    if (id === this.front || this.hidden()) return Infinity;
    return this.left;
  }

  spent(id: string, n: number): void {
    if (id === this.front || this.hidden()) return;
    this.left = Math.max(0, this.left - n);
  }

  wait(id: string, resume: () => void): void {
    if (!this.queue.has(id)) this.queue.set(id, resume);
    this.askTick();
  }

  forget(id: string): void {
    this.queue.delete(id);
  }

  private askTick(): void {
    if (this.tickAsked) return;
    this.tickAsked = true;
    const seq = ++this.tickSeq;
    const tick = () => {
      if (!this.tickAsked || seq !== this.tickSeq) return; // the other of the two came first
      this.tickAsked = false;
      this.tick();
    };
    this.nextFrame(tick);
    this.noFrame(tick);
  }

  // A new frame: the budget is renewed and the waiting terminals take turns at it, in the order
  // they asked, a write each; those it does not reach go first at the next frame.
  private tick(): void {
    this.left = this.budget;
    const turns = [...this.queue];
    this.queue.clear();
    let i = 0;
    while (i < turns.length && this.left > 0) turns[i++][1]();
    const later = [...turns.slice(i), ...this.queue];
    this.queue.clear();
    for (const [id, resume] of later) if (!this.queue.has(id)) this.queue.set(id, resume);
    if (this.queue.size > 0) this.askTick();
  }
}

// The page's one scheduler, shared by all its terminals.
export const outputFrames = new OutputFrames();
