// The two carriers of bridge messages: WebKit's script messages in the desktop program and a
// WebSocket to the test host. Which one serves is read from the page's address.
import type { Transport } from './protocol';
import { openBridgeSocket, type SocketFrame } from './socket';
import type { FromPage } from './socketWorker';

// Byte events (terminal output) of one name that came one after another, from the desktop host:
// the event's name and the length of each event's payload. The payloads are in the delivery's
// data, one after another in the order of the runs.
export type ByteRun = [event: string, ...lengths: number[]];

declare global {
  interface Window {
    // The desktop host calls this with a batch of messages, in order: message texts, and byte
    // events as runs, whose payloads `data` holds in base64.
    __marnel_receive?: (batch: Array<string | ByteRun>, data: string) => void;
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

// Hands on a batch's messages in order; byte events get views into the payloads decoded once,
// not copies. Byte events whose payloads cannot be found (data that is not base64, lengths
// that are not sizes or run past its end) are dropped, with every later one of the batch.
function parseEach(batch: Array<string | ByteRun>, data: string, receive: (m: unknown) => void): void {
  let bytes: Uint8Array | null = null;
  let at = 0; // where the next payload starts in bytes; -1 once they cannot be found
  const payloads = (): Uint8Array => {
    if (bytes !== null) return bytes;
    try {
      bytes = decodeBase64(typeof data === 'string' ? data : '');
    } catch {
      bytes = new Uint8Array(0);
      at = -1;
      console.error('[Bridge] Dropped byte events whose data is not base64');
    }
    return bytes;
  };
  for (const item of batch) {
    if (Array.isArray(item)) {
      const all = payloads();
      const [event, ...lengths] = item;
      for (const n of lengths) {
        if (at < 0) break;
        if (!Number.isSafeInteger(n) || n < 0 || at + n > all.length) {
          at = -1;
          console.error('[Bridge] Dropped byte events whose payloads do not fit the data');
          break;
        }
        if (typeof event === 'string') receive({ kind: 'event', event, payload: all.subarray(at, at + n) });
        at += n;
      }
      continue;
    }
    if (typeof item !== 'string') continue;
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

// Desktop: the page dispatches each message as an event on its document; a script of the
// host's isolated world, present only in the top frame, hands the text to the host in the same
// turn (a message posted to the window would wait for a turn of its own on a busy page).
// Answers come through __marnel_receive.
export class WebKitTransport implements Transport {
  send(text: string): void {
    document.dispatchEvent(new CustomEvent('marnel-bridge', { detail: text }));
  }
  start(receive: (m: unknown) => void): void {
    window.__marnel_receive = (batch, data) => parseEach(batch, data, receive);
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
      if (f.kind === 'text') parseEach([f.text], '', receive);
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
