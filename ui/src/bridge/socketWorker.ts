// The test host's bridge socket, run in a worker: receiving the stream and unpacking byte
// events happen off the page's main thread, which then gets each frame as one message with its
// bytes moved, not copied. Frames reach the page in the order they came; the page's messages
// leave in the order it sent them.
import { decodeByteFrames } from './frames';

type FromPage = { kind: 'start'; url: string; token: string } | { kind: 'send'; text: string };
export type ToPage =
  | { kind: 'text'; text: string }
  | { kind: 'events'; events: Array<{ kind: 'event'; event: string; payload: Uint8Array }> }
  | { kind: 'dropped' }
  | { kind: 'closed' };

const scope = self as unknown as {
  onmessage: ((e: MessageEvent<FromPage>) => void) | null;
  postMessage(m: ToPage, transfer?: Transferable[]): void;
};

let socket: WebSocket | null = null;
let open = false;
const queue: string[] = [];

scope.onmessage = (e) => {
  const m = e.data;
  if (m.kind === 'send') {
    if (open && socket) socket.send(m.text);
    else queue.push(m.text);
    return;
  }
  if (socket) return;
  const s = new WebSocket(m.url);
  s.binaryType = 'arraybuffer';
  socket = s;
  s.onopen = () => {
    s.send(JSON.stringify({ kind: 'hello', token: m.token }));
    open = true;
    for (const t of queue) s.send(t);
    queue.length = 0;
  };
  s.onmessage = (f) => {
    if (typeof f.data === 'string') return scope.postMessage({ kind: 'text', text: f.data });
    if (!(f.data instanceof ArrayBuffer)) return;
    const events = decodeByteFrames(f.data);
    if (events) scope.postMessage({ kind: 'events', events }, [f.data]);
    else scope.postMessage({ kind: 'dropped' });
  };
  s.onclose = () => {
    open = false;
    scope.postMessage({ kind: 'closed' });
  };
};
