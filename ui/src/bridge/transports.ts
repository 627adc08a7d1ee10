// The two carriers of bridge messages: WebKit's script messages in the desktop program and a
// WebSocket to the test host. Which one serves is read from the page's address.
import type { Transport } from './protocol';
import { openBridgeSocket, type SocketFrame } from './socket';
import type { FromPage } from './socketWorker';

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

// Test host: one JSON message per text frame, byte events in binary frames (socket.ts). The
// socket runs in a worker where the page has workers.
export class WebSocketTransport implements Transport {
  private sendText: ((text: string) => void) | null = null;
  private queue: string[] = [];

  constructor(
    private readonly url: string,
    private readonly token: string,
  ) {}

  send(text: string): void {
    if (this.sendText) this.sendText(text);
    else this.queue.push(text);
  }

  start(receive: (m: unknown) => void): void {
    const take = (f: SocketFrame) => {
      if (f.kind === 'text') parseEach([f.text], receive);
      else if (f.kind === 'events') for (const ev of f.events) receive(ev);
      else if (f.kind === 'dropped') console.error('[Bridge] Dropped a binary frame it cannot read');
      else console.error('[Bridge] Connection to the host closed');
    };
    if (typeof Worker !== 'undefined') {
      const w = new Worker(new URL('./socketWorker.ts', import.meta.url), { type: 'module' });
      w.onmessage = (e: MessageEvent<SocketFrame>) => take(e.data);
      w.postMessage({ kind: 'start', url: this.url, token: this.token } satisfies FromPage);
      this.sendText = (text) => w.postMessage({ kind: 'send', text } satisfies FromPage);
    } else {
      this.sendText = openBridgeSocket(this.url, this.token, take);
    }
    for (const t of this.queue) this.sendText(t);
    this.queue = [];
  }
}

export function pickTransport(search: string): Transport {
  const q = new URLSearchParams(search);
  const ws = q.get('bridge');
  if (ws) return new WebSocketTransport(ws, q.get('token') ?? '');
  return new WebKitTransport();
}
