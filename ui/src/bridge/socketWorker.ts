// The test host's bridge socket in a worker: receiving the stream and unpacking byte events
// happen off the page's main thread, which then gets each frame as one message with its bytes
// moved, not copied.
import { openBridgeSocket, type SocketFrame } from './socket';

export type FromPage = { kind: 'start'; url: string; token: string } | { kind: 'send'; text: string };

const scope = self as unknown as {
  onmessage: ((e: MessageEvent<FromPage>) => void) | null;
  postMessage(m: SocketFrame, transfer?: Transferable[]): void;
};

// The page posts "start" before any "send", and a worker gets its messages in order.
let send: ((text: string) => void) | null = null;

scope.onmessage = (e) => {
  const m = e.data;
  if (m.kind === 'send') send?.(m.text);
  else send ??= openBridgeSocket(m.url, m.token, (f, buffer) => scope.postMessage(f, buffer ? [buffer] : []));
};
