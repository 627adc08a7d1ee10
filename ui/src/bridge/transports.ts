// The two carriers of bridge messages: WebKit's script messages in the desktop program and a
// WebSocket to the test host. Which one serves is read from the page's address.
import { decodeByteFrames } from './frames';
import type { Transport } from './protocol';
import type { ToPage } from './socketWorker';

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

export { decodeByteFrame, decodeByteFrames } from './frames';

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

// Test host: one JSON message per text frame, byte events in binary frames; the socket runs in a
// worker where the page has workers. The first frame the page sends is
// {"kind":"hello","token":T}; frames sent before the socket opens wait for it.
export class WebSocketTransport implements Transport {
  private socket: WebSocket | null = null;
  private worker: Worker | null = null;
  private queue: string[] = [];
  private open = false;

  constructor(
    private readonly url: string,
    private readonly token: string,
  ) {}

  send(text: string): void {
    if (this.worker) this.worker.postMessage({ kind: 'send', text });
    else if (this.open && this.socket) this.socket.send(text);
    else this.queue.push(text);
  }

  start(receive: (m: unknown) => void): void {
    if (typeof Worker !== 'undefined') return this.startWorker(receive);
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

  // The socket in a worker (see socketWorker.ts); the page only parses message texts.
  private startWorker(receive: (m: unknown) => void): void {
    const w = new Worker(new URL('./socketWorker.ts', import.meta.url), { type: 'module' });
    w.onmessage = (e: MessageEvent<ToPage>) => {
      const m = e.data;
      if (m.kind === 'text') parseEach([m.text], receive);
      else if (m.kind === 'events') for (const ev of m.events) receive(ev);
      else if (m.kind === 'dropped') console.error('[Bridge] Dropped a binary frame it cannot read');
      else console.error('[Bridge] Connection to the host closed');
    };
    w.postMessage({ kind: 'start', url: this.url, token: this.token });
    this.worker = w;
    for (const t of this.queue) w.postMessage({ kind: 'send', text: t });
    this.queue = [];
  }
}

export function pickTransport(search: string): Transport {
  const q = new URLSearchParams(search);
  const ws = q.get('bridge');
  if (ws) return new WebSocketTransport(ws, q.get('token') ?? '');
  return new WebKitTransport();
}
