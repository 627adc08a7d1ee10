// The two carriers of bridge messages: WebKit's script messages in the desktop program and a
// WebSocket to the test host. Which one serves is read from the page's address.
import type { Transport } from './protocol';

// A byte event (terminal output) from the desktop host: the event's name and its payload in
// base64.
export type ByteItem = [event: string, base64: string];

declare global {
  interface Window {
    // The desktop host calls this with a batch of messages, in order: message texts, and byte
    // events as [event, base64].
    __marnel_receive?: (batch: Array<string | ByteItem>) => void;
  }
}

type FromBase64 = (s: string) => Uint8Array;
const nativeFromBase64 = (Uint8Array as unknown as { fromBase64?: FromBase64 }).fromBase64;

export function decodeBase64(s: string): Uint8Array {
  if (nativeFromBase64) return nativeFromBase64.call(Uint8Array, s);
  const bin = atob(s);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

// A byte event from the test host: one binary frame holding the byte 1, the event name's length
// in two bytes (most significant first), the name in UTF-8 and the payload to the frame's end.
// The payload is a view into the frame, not a copy.
const names = new TextDecoder();
type ByteEvent = { kind: 'event'; event: string; payload: Uint8Array };
export function decodeByteFrame(frame: ArrayBuffer | Uint8Array): ByteEvent | null {
  const all = frame instanceof Uint8Array ? frame : new Uint8Array(frame);
  if (all.length < 3 || all[0] !== 1) return null;
  const n = (all[1] << 8) | all[2];
  if (all.length < 3 + n) return null;
  return { kind: 'event', event: names.decode(all.subarray(3, 3 + n)), payload: all.subarray(3 + n) };
}

// A binary frame of the test host: one byte event, or several that followed one another
// closely (the byte 2, then each event's frame behind its length in four bytes, most
// significant first). Null when any part cannot be read.
export function decodeByteFrames(frame: ArrayBuffer): ByteEvent[] | null {
  const all = new Uint8Array(frame);
  if (all[0] !== 2) {
    const one = decodeByteFrame(all);
    return one ? [one] : null;
  }
  const out: ByteEvent[] = [];
  for (let at = 1; at < all.length; ) {
    if (at + 4 > all.length) return null;
    const n = ((all[at] << 24) | (all[at + 1] << 16) | (all[at + 2] << 8) | all[at + 3]) >>> 0;
    at += 4;
    if (at + n > all.length) return null;
    const m = decodeByteFrame(all.subarray(at, at + n));
    if (!m) return null;
    out.push(m);
    at += n;
  }
  return out;
}

function parseEach(batch: Array<string | ByteItem>, receive: (m: unknown) => void): void {
  for (const item of batch) {
    if (Array.isArray(item)) {
      const [event, data] = item;
      if (typeof event !== 'string' || typeof data !== 'string') continue;
      let payload: Uint8Array;
      try {
        payload = decodeBase64(data);
      } catch {
        console.error('[Bridge] Dropped a byte event that is not base64');
        continue;
      }
      receive({ kind: 'event', event, payload });
      continue;
    }
    let m: unknown;
    try {
      m = JSON.parse(item);
    } catch {
      console.error('[Bridge] Dropped a message that is not JSON');
      continue;
    }
    receive(m);
  }
}

// Desktop: the page posts to its own window; a script of the host's isolated world, present
// only in the top frame, hands the text to the host. Answers come through __marnel_receive.
export class WebKitTransport implements Transport {
  send(text: string): void {
    window.postMessage({ marnelBridge: text }, '*');
  }
  start(receive: (m: unknown) => void): void {
    window.__marnel_receive = (batch) => parseEach(batch, receive);
  }
}

// Test host: one JSON message per text frame, byte events in binary frames. The first frame the page sends is
// {"kind":"hello","token":T}; frames sent before the socket opens wait for it.
export class WebSocketTransport implements Transport {
  private socket: WebSocket | null = null;
  private queue: string[] = [];
  private open = false;

  constructor(
    private readonly url: string,
    private readonly token: string,
  ) {}

  send(text: string): void {
    if (this.open && this.socket) this.socket.send(text);
    else this.queue.push(text);
  }

  start(receive: (m: unknown) => void): void {
    const s = new WebSocket(this.url);
    s.binaryType = 'arraybuffer';
    this.socket = s;
    s.onopen = () => {
      s.send(JSON.stringify({ kind: 'hello', token: this.token }));
      this.open = true;
      for (const t of this.queue) s.send(t);
      this.queue = [];
    };
    s.onmessage = (e) => {
      if (typeof e.data === 'string') parseEach([e.data], receive);
      else if (e.data instanceof ArrayBuffer) {
        const ms = decodeByteFrames(e.data);
        if (ms) for (const m of ms) receive(m);
        else console.error('[Bridge] Dropped a binary frame it cannot read');
      }
    };
    s.onclose = () => {
      this.open = false;
      console.error('[Bridge] Connection to the host closed');
    };
  }
}

export function pickTransport(search: string): Transport {
  const q = new URLSearchParams(search);
  const ws = q.get('bridge');
  if (ws) return new WebSocketTransport(ws, q.get('token') ?? '');
  return new WebKitTransport();
}
