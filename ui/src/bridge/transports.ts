// The two carriers of bridge messages: WebKit's script messages in the desktop program and a
// WebSocket to the test host. Which one serves is read from the page's address.
import type { Transport } from './protocol';

declare global {
  interface Window {
    // The desktop host calls this with a batch of message texts, in order.
    __marnel_receive?: (batch: string[]) => void;
  }
}

function parseEach(batch: string[], receive: (m: unknown) => void): void {
  for (const text of batch) {
    let m: unknown;
    try {
      m = JSON.parse(text);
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

// Test host: one JSON message per WebSocket frame. The first frame the page sends is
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
    this.socket = s;
    s.onopen = () => {
      s.send(JSON.stringify({ kind: 'hello', token: this.token }));
      this.open = true;
      for (const t of this.queue) s.send(t);
      this.queue = [];
    };
    s.onmessage = (e) => {
      if (typeof e.data === 'string') parseEach([e.data], receive);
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
