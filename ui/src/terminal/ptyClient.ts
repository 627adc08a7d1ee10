// The terminal pane's own road to the back end: the pty commands, the two terminal events and
// the file checks for drops and links. The pane calls these directly, not through the adapter.
import { bridge, flow, invoke, listen } from '../bridge';
import { ptyWrites } from '../lib/orderedWrites';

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

export interface PtyClient {
  spawn(a: PtySpawnArgs): Promise<unknown>;
  write(id: string, data: string): Promise<unknown>;
  resize(id: string, cols: number, rows: number): Promise<unknown>;
  kill(id: string): Promise<unknown>;
  // `parsed` must be called once the bytes are parsed: the back end holds further output back
  // while the page sits on too much of it.
  onOutput(id: string, fn: (bytes: Uint8Array, parsed: () => void) => void): () => void;
  onExit(id: string, fn: () => void): () => void;
  isDirectory(path: string): Promise<boolean>;
  isImageFile(path: string): Promise<boolean>;
  checkFileExists(path: string): Promise<boolean>;
}

function toBytes(payload: unknown): Uint8Array {
  if (payload instanceof Uint8Array) return payload;
  if (Array.isArray(payload)) return Uint8Array.from(payload as number[]);
  return new Uint8Array(0);
}

// How much of a terminal's output may be on its way or waiting for the emulator. Large enough
// that acknowledgements never stall a fast child (with output as bytes the page takes it in
// faster, and 256 KiB left it waiting for the next burst under load); small enough that
// another pane's echo never queues behind more than a few milliseconds of parsing.
export const OUTPUT_WINDOW = 512 * 1024;

// While the page is hidden its timers may run rarely, and the emulator parses with them: output
// is then acknowledged on arrival, so a minimised window does not hold its terminals back, up to
// this much unparsed output per terminal.
export const HIDDEN_BACKLOG = 8 * 1024 * 1024;

type FlowSend = (event: string, m: { window: number } | { consumed: number }) => void;

// Listens to a terminal's output under a window: parsed bytes are acknowledged together once
// the current task ends, or at once past a sixteenth of the window: the emulator parses in
// slices of several chunks, and what it acknowledges early arrives in time for its next slice.
// A hidden page acknowledges on arrival (see HIDDEN_BACKLOG). The window closes with the
// subscription.
export function listenWithFlow(
  event: string,
  fn: (bytes: Uint8Array, parsed: () => void) => void,
  on: (event: string, h: (e: { payload: unknown }) => void) => () => void,
  send: FlowSend,
  window = OUTPUT_WINDOW,
  hidden: () => boolean = () => document.hidden,
): () => void {
  let owed = 0;
  let queued = false;
  let open = true;
  let backlog = 0;
  const flush = () => {
    queued = false;
    if (open && owed > 0) send(event, { consumed: owed });
    owed = 0;
  };
  const ack = (n: number) => {
    owed += n;
    if (owed >= window / 16) flush();
    else if (!queued) {
      queued = true;
      queueMicrotask(flush);
    }
  };
  send(event, { window });
  const stop = on(event, (e) => {
    const bytes = toBytes(e.payload);
    let done = false;
    const early = hidden() && backlog < HIDDEN_BACKLOG;
    backlog += bytes.length;
    if (early) ack(bytes.length);
    fn(bytes, () => {
      if (done || !open) return;
      done = true;
      backlog -= bytes.length;
      if (!early) ack(bytes.length);
    });
  });
  return () => {
    if (!open) return;
    open = false;
    stop();
    send(event, { window: 0 });
  };
}

export const backendPty: PtyClient = {
  spawn: (a) => invoke('pty_spawn', { ...a }),
  write: (id, data) => ptyWrites(bridge).write(id, data),
  resize: (id, cols, rows) => invoke('pty_resize', { id, cols, rows }),
  kill: (id) => invoke('pty_kill', { id }),
  onOutput: (id, fn) => listenWithFlow(`pty-output-${id}`, fn, listen, flow),
  onExit: (id, fn) => listen(`pty-exit-${id}`, () => fn()),
  isDirectory: (path) => invoke<boolean>('is_directory', { path }),
  isImageFile: (path) => invoke<boolean>('is_image_file', { path }),
  checkFileExists: (path) => invoke<boolean>('check_file_exists', { path }),
};
