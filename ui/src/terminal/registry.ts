// The live terminal emulators by terminal id, and the hook through which browser tests read a
// terminal's text (the WebGL renderer draws into a canvas, so the text is not in the DOM).
// The hook exists only when the page runs under the test host or a probe build asked for it.
import type { Terminal } from '@xterm/xterm';
import { bareTerminalOver, type BareTerminal } from './bareTerminal';

const terminals = new Map<string, Terminal>();

// A running FNV-1a hash of bytes and their count: where the bytes break into parts does not count.
export interface Digest {
  bytes: number;
  hash: number;
}

export function newDigest(): Digest {
  return { bytes: 0, hash: 0x811c9dc5 };
}

export function digestAdd(d: Digest, bytes: Uint8Array): void {
  let h = d.hash;
  for (let i = 0; i < bytes.length; i++) h = Math.imul(h ^ bytes[i], 0x01000193);
  d.hash = h >>> 0;
  d.bytes += bytes.length;
}

// What each recorded pane handed its emulator, taken as it went (a write's bytes may be reused
// once parsed). Only a test hook starts a record.
const records = new Map<string, Digest>();

// The pane hands these bytes to its emulator.
export function noteOutput(id: string, bytes: Uint8Array): void {
  const d = records.get(id);
  if (d) digestAdd(d, bytes);
}

export function registerTerminal(id: string, term: Terminal): () => void {
  terminals.set(id, term);
  return () => {
    if (terminals.get(id) === term) terminals.delete(id);
  };
}

// Every line of the buffer (scrollback included), trailing blanks cut, wrapped lines joined.
export function terminalText(term: Terminal): string {
  const b = term.buffer.active;
  const lines: string[] = [];
  for (let i = 0; i < b.length; i++) {
    const line = b.getLine(i);
    if (!line) continue;
    const text = line.translateToString(true);
    if (line.isWrapped && lines.length > 0) lines[lines.length - 1] += text;
    else lines.push(text);
  }
  while (lines.length > 0 && lines[lines.length - 1] === '') lines.pop();
  return lines.join('\n');
}

export interface MarnelTestHook {
  terminalIds(): string[];
  terminalText(id: string): string | null;
  // Writes bytes straight into an emulator (benchmarks compare this with the back-end road).
  feedTerminal(id: string, bytes: number[] | Uint8Array): Promise<void>;
  // Resolves with performance.now() once the text shows on the cursor's line or the three
  // above it (checked after each parsed write), or with null after ms.
  waitForText(id: string, text: string, ms: number): Promise<number | null>;
  // An emulator of the pane's options and renderer laid over it, fed by nobody but the caller
  // (bareTerminal.ts); waitForText watches it as it does a pane.
  bareTerminal(id: string): BareTerminal & { waitForText(text: string, ms: number): Promise<number | null> };
  // Types text into a pane as the user's keys would (benchmarks time its echo).
  typeInto(id: string, text: string): void;
  // From now on, takes the digest of every write the pane hands its emulator.
  recordOutput(id: string): void;
  // The digest of what was handed since; the record ends.
  recordedOutput(id: string): Digest;
  // The same digest for bytes the caller has seen (the bridge's, to hold against the emulator's).
  newDigest(): Digest;
  digestAdd(d: Digest, bytes: Uint8Array): void;
}

// The cursor's line and the three above it: checked after every parsed write, so it must stay
// cheap next to the parsing it watches.
function tailText(term: Terminal): string {
  const b = term.buffer.active;
  const cursor = b.baseY + b.cursorY;
  const lines: string[] = [];
  for (let i = Math.max(0, cursor - 3); i <= cursor && i < b.length; i++)
    lines.push(b.getLine(i)?.translateToString(true) ?? '');
  return lines.join('\n');
}

function waitForText(t: Terminal, text: string, ms: number): Promise<number | null> {
  return new Promise((resolve) => {
    if (tailText(t).includes(text)) return resolve(performance.now());
    const timer = setTimeout(() => {
      sub.dispose();
      resolve(null);
    }, ms);
    const sub = t.onWriteParsed(() => {
      if (!tailText(t).includes(text)) return;
      clearTimeout(timer);
      sub.dispose();
      resolve(performance.now());
    });
  });
}

declare global {
  interface Window {
    __marnelTest?: MarnelTestHook;
  }
}

export function installTestHook(): void {
  window.__marnelTest = {
    terminalIds: () => [...terminals.keys()],
    terminalText: (id) => {
      const t = terminals.get(id);
      return t ? terminalText(t) : null;
    },
    feedTerminal: (id, bytes) =>
      new Promise((resolve, reject) => {
        const t = terminals.get(id);
        if (!t) return reject(new Error(`No terminal ${id}`));
        t.write(bytes instanceof Uint8Array ? bytes : Uint8Array.from(bytes), () => resolve());
      }),
    typeInto: (id, text) => {
      const t = terminals.get(id);
      if (!t) throw new Error(`No terminal ${id}`);
      t.input(text, true);
    },
    recordOutput: (id) => void records.set(id, newDigest()),
    recordedOutput: (id) => {
      const r = records.get(id) ?? newDigest();
      records.delete(id);
      return r;
    },
    newDigest,
    digestAdd,
    waitForText: (id, text, ms) => {
      const t = terminals.get(id);
      return t ? waitForText(t, text, ms) : Promise.resolve(null);
    },
    bareTerminal: (id) => {
      const t = terminals.get(id);
      if (!t) throw new Error(`No terminal ${id}`);
      const bare = bareTerminalOver(t);
      return { ...bare, waitForText: (text, ms) => waitForText(bare.term, text, ms) };
    },
  };
}
