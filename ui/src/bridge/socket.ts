// The test host's bridge socket, wherever it runs (the page's worker, or the page itself where
// there are no workers). The first frame sent is {"kind":"hello","token":T}; what the page sends
// before the socket opens waits for it. Frames come out in the order they came: message texts,
// byte events unpacked (their payloads are views into the frame's buffer, passed along so a
// worker can move it instead of copying it), a frame that cannot be read, and the close.
import { decodeByteFrames, type ByteEvent } from './frames';

export type SocketFrame =
  { kind: 'text'; text: string } | { kind: 'events'; events: ByteEvent[] } | { kind: 'dropped' } | { kind: 'closed' };

export function openBridgeSocket(
  url: string,
  token: string,
  deliver: (f: SocketFrame, buffer?: ArrayBuffer) => void,
): (text: string) => void {
  const s = new WebSocket(url);
  s.binaryType = 'arraybuffer';
  let open = false;
  const queue: string[] = [];
  s.onopen = () => {
    s.send(JSON.stringify({ kind: 'hello', token }));
    open = true;
    for (const t of queue) s.send(t);
    queue.length = 0;
  };
  s.onmessage = (e) => {
    if (typeof e.data === 'string') return deliver({ kind: 'text', text: e.data });
    if (!(e.data instanceof ArrayBuffer)) return;
    const events = decodeByteFrames(e.data);
    if (events) deliver({ kind: 'events', events }, e.data);
    else deliver({ kind: 'dropped' });
  };
  s.onclose = () => {
    open = false;
    deliver({ kind: 'closed' });
  };
  return (text) => {
    if (open) s.send(text);
    else queue.push(text);
  };
}
