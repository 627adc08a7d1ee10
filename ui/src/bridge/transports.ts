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
export function decodeByteFrame(frame: ArrayBuffer): { kind: 'event'; event: string; payload: Uint8Array } | null {
  const all = new Uint8Array(frame);
  if (all.length < 3 || all[0] !== 1) return null;
  const n = (all[1] << 8) | all[2];
  if (all.length < 3 + n) return null;
  return { kind: 'event', event: names.decode(all.subarray(3, 3 + n)), payload: all.subarray(3 + n) };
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

// Test host: one JSON message per text frame, one byte event per binary frame. The first frame the page sends is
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
        const m = decodeByteFrame(e.data);
        if (m) receive(m);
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
