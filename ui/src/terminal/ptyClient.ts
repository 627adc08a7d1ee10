// The terminal pane's own road to the back end: the pty commands, the two terminal events and
// the file checks for drops and links. The pane calls these directly, not through the adapter.
import { bridge, flow, listen } from '../bridge';
import { callCommand } from '../platform/commands';
import { ptyWrites } from '../platform/orderedWrites';
import { outputFrames, type OutputGate } from './outputFrames';
import { userIsTyping } from './typing';

export interface PtySpawnArgs {
  id: string;
  cols: number;
  rows: number;
  cwd: string | null;
  args: string[] | null;
  sessionId: string | null;
  defaultShell: string | null;
  enableAgentTeams: boolean;
}

// A terminal's output and its end, as the pane takes them.
export interface OutputHandlers {
  // Each chunk as it was read, when it comes (before it may wait to be joined with others).
  arrived?(bytes: Uint8Array): void;
  // `parsed` must be called once the bytes are parsed: the back end holds further output back
  // while the page sits on too much of it. The bytes may be reused after that, so nothing may
  // keep them.
  output(bytes: Uint8Array, parsed: () => void): void;
  // Comes after all the output that came before it has gone to `output`.
  exit(): void;
}

export interface PtyClient {
  spawn(a: PtySpawnArgs): Promise<unknown>;
  write(id: string, data: string): Promise<unknown>;
  resize(id: string, cols: number, rows: number): Promise<unknown>;
  kill(id: string): Promise<unknown>;
  // Listens to a terminal's output and exit reports; answers the function that stops.
  listen(id: string, on: OutputHandlers): () => void;
  isDirectory(path: string): Promise<boolean>;
  isImageFile(path: string): Promise<boolean>;
  checkFileExists(path: string): Promise<boolean>;
}

function toBytes(payload: unknown): Uint8Array {
  if (payload instanceof Uint8Array) return payload;
  if (Array.isArray(payload)) return Uint8Array.from(payload as number[]);
  return new Uint8Array(0);
}

// How much of a terminal's output may be on its way to the page and not yet taken. The page
// takes output as it comes (below), so this only has to cover the time an acknowledgement takes
// to reach the child through a busy page and a loaded machine (on the desktop one delivery
// and its answer, up to a few hundred milliseconds) at the pace of a fast child; a smaller
// window left the child waiting for the page's acknowledgements more than it ran. It is also
// all that a flood puts on the connection ahead of another pane's echo: the page takes that
// in a few milliseconds, without parsing it.
export const OUTPUT_WINDOW = 2 * 1024 * 1024;

// How much output the page takes ahead of the emulator: what arrives while less than this waits
// unparsed is acknowledged at once, so the child goes on writing while the emulator parses
// instead of waiting for it. Beyond it, output is acknowledged once parsed and the window holds
// the child back; what the page then holds unparsed (this and up to a window more) keeps the
// emulator busy while the child starts again, and is all that still scrolls by once the child
// has stopped.
export const OUTPUT_BACKLOG = 512 * 1024;

// While the page is hidden its timers may run rarely, and the emulator parses with them: the
// page then takes up to this much ahead, so a minimised window does not hold its terminals back.
export const HIDDEN_BACKLOG = 8 * 1024 * 1024;

// The emulator parses each write whole and looks at the clock only between writes, ending its
// slice (and letting a frame in) after about 12 ms of them. While the user types, output goes
// into it in writes of at most WRITE_LIMIT, a few milliseconds of parsing, so that a keystroke's
// echo, in this pane or another, never waits long behind a flood. Otherwise a flood goes in
// writes of up to FLOOD_WRITE_LIMIT, a few slices' worth of parsing each: the emulator then draws
// a frame per such write instead of one per 12 ms, and a frame costs about as much as a slice of
// parsing, so a flood is shown sooner than if it were fed to the emulator chunk by chunk, while
// an echo would wait behind it. bench/page/terminal_bench.mjs measures both roads.
export const WRITE_LIMIT = 16 * 1024;
export const FLOOD_WRITE_LIMIT = 256 * 1024;

// The size of the next write into an emulator.
export function writeLimit(): number {
  return userIsTyping() ? WRITE_LIMIT : FLOOD_WRITE_LIMIT;
}

// Writes handed to the emulator and not yet parsed. One is enough to keep it busy: it calls back
// as it finishes a write, inside its parse loop, and the next write handed to it then is parsed
// in the same slice. A second one ahead only lengthens what a keystroke's echo in another pane
// waits behind. What comes meanwhile waits here and goes in as few writes as it fills.
const WRITES_AHEAD = 1;

type FlowSend = (event: string, m: { window: number } | { consumed: number }) => void;
type Listen = (event: string, h: (e: { payload: unknown }) => void) => () => void;

// A chunk that came and has not gone to the emulator yet; `owed` when it is acknowledged only
// once parsed (else it was acknowledged on arrival).
interface Waiting {
  bytes: Uint8Array;
  owed: boolean;
}

// True when each part starts in the same buffer where the one before it ends.
function adjoining(parts: Uint8Array[]): boolean {
  for (let i = 1; i < parts.length; i++) {
    const a = parts[i - 1];
    const b = parts[i];
    if (b.buffer !== a.buffer || b.byteOffset !== a.byteOffset + a.length) return false;
  }
  return true;
}

// Joins chunks into one of a few buffers kept for the purpose, so that a flood does not take
// fresh memory for every write. A buffer comes back once the emulator has parsed the write made
// of it; the emulator is done with a write's bytes by then. Chunks that lie one after another in
// one buffer already (the desktop host's deliveries are decoded at once) are taken as they lie,
// uncopied.
class Joiner {
  private readonly free: Uint8Array[] = [];

  join(parts: Uint8Array[], n: number): { bytes: Uint8Array; done: () => void } {
    if (parts.length === 1) return { bytes: parts[0], done: () => {} };
    if (adjoining(parts)) return { bytes: new Uint8Array(parts[0].buffer, parts[0].byteOffset, n), done: () => {} };
    const buffer = this.free.pop() ?? new Uint8Array(FLOOD_WRITE_LIMIT);
    let at = 0;
    for (const p of parts) {
      buffer.set(p, at);
      at += p.length;
    }
    return { bytes: buffer.subarray(0, n), done: () => this.free.push(buffer) };
  }
}

export interface FlowOptions {
  window?: number;
  hidden?: () => boolean;
  // The size of the next write (writeLimit by default).
  limit?: () => number;
  // Whose turn it is to write into an emulator (the page's one scheduler by default).
  gate?: OutputGate;
}

// Listens to a terminal's output under a window and hands it to the emulator joined into few
// writes: what arrives while the emulator is busy waits and goes in together once it has room,
// so a flood costs a write per write limit instead of one per chunk, and an echo after a pause
// goes in at once. A write goes in only as far as the gate allows: a pane the user is not working
// in waits for its turn, a frame's budget at a time (outputFrames.ts). Output is acknowledged as
// it is taken while less than OUTPUT_BACKLOG (HIDDEN_BACKLOG on a hidden page) waits unparsed,
// else once parsed; acknowledgements go a quarter of the window at a time, and all that is owed
// once the emulator has caught up. The exit report keeps its place behind the output. The window
// closes with the subscription; output still waiting then is dropped with the pane.
export function listenWithFlow(
  id: string,
  on: OutputHandlers,
  listen: Listen,
  send: FlowSend,
  { window = OUTPUT_WINDOW, hidden = () => document.hidden, limit = writeLimit, gate = outputFrames }: FlowOptions = {},
): () => void {
  const event = `pty-output-${id}`;
  let open = true;
  const waiting: Array<Waiting | 'exit'> = [];
  let ahead = 0; // writes in the emulator, not yet parsed
  let backlog = 0; // bytes received and not yet parsed
  let owed = 0; // bytes taken or parsed and not yet acknowledged
  let ackQueued = false;
  let pumpQueued = false;
  let pumping = false;

  const flush = () => {
    ackQueued = false;
    if (open && owed > 0) send(event, { consumed: owed });
    owed = 0;
  };
  const idle = () => ahead === 0 && waiting.length === 0;
  const settle = () => {
    if (owed >= window / 4) flush();
    else if (owed > 0 && idle() && !ackQueued) {
      ackQueued = true;
      queueMicrotask(flush);
    }
  };

  const joiner = new Joiner();
  // One write: the waiting chunks up to `most` bytes, up to the next exit report.
  const take = (most: number): { bytes: Uint8Array; owed: number; done: () => void } => {
    const parts: Uint8Array[] = [];
    let n = 0;
    let owes = 0;
    while (waiting.length > 0 && n < most) {
      const w = waiting[0];
      if (w === 'exit') break;
      const k = Math.min(w.bytes.length, most - n);
      parts.push(k === w.bytes.length ? w.bytes : w.bytes.subarray(0, k));
      if (k === w.bytes.length) waiting.shift();
      else w.bytes = w.bytes.subarray(k);
      n += k;
      if (w.owed) owes += k;
    }
    return { ...joiner.join(parts, n), owed: owes };
  };

  const pump = () => {
    if (pumping) return; // the loop below goes on with whatever changed
    pumping = true;
    try {
      while (open && waiting.length > 0) {
        if (waiting[0] === 'exit') {
          waiting.shift();
          on.exit();
          continue;
        }
        if (ahead >= WRITES_AHEAD) break;
        const room = gate.allowance(id);
        if (room <= 0) {
          gate.wait(id, pump);
          break;
        }
        const w = take(Math.min(limit(), room));
        gate.spent(id, w.bytes.length);
        ahead++;
        let done = false;
        on.output(w.bytes, () => {
          if (done || !open) return;
          done = true;
          w.done();
          ahead--;
          backlog -= w.bytes.length;
          owed += w.owed;
          pump();
          settle();
        });
      }
    } finally {
      pumping = false;
    }
  };
  const schedule = () => {
    if (pumpQueued) return;
    pumpQueued = true;
    queueMicrotask(() => {
      pumpQueued = false;
      pump();
    });
  };

  send(event, { window });
  const stopOutput = listen(event, (e) => {
    const bytes = toBytes(e.payload);
    if (bytes.length === 0) return;
    on.arrived?.(bytes);
    const taken = backlog < (hidden() ? HIDDEN_BACKLOG : OUTPUT_BACKLOG);
    backlog += bytes.length;
    waiting.push({ bytes, owed: !taken });
    if (taken) owed += bytes.length;
    settle();
    schedule();
  });
  const stopExit = listen(`pty-exit-${id}`, () => {
    waiting.push('exit');
    schedule();
  });
  return () => {
    if (!open) return;
    open = false;
    waiting.length = 0;
    gate.forget(id);
    stopOutput();
    stopExit();
    send(event, { window: 0 });
  };
}

export const backendPty: PtyClient = {
  spawn: (a) => callCommand(bridge, 'pty_spawn', { ...a }),
  write: (id, data) => ptyWrites(bridge).write(id, data),
  resize: (id, cols, rows) => callCommand(bridge, 'pty_resize', { id, cols, rows }),
  kill: (id) => callCommand(bridge, 'pty_kill', { id }),
  listen: (id, on) => listenWithFlow(id, on, listen, flow),
  isDirectory: (path) => callCommand(bridge, 'is_directory', { path }),
  isImageFile: (path) => callCommand(bridge, 'is_image_file', { path }),
  checkFileExists: (path) => callCommand(bridge, 'check_file_exists', { path }),
};
