// The binary frames of the test host's bridge socket, read where the socket runs (the page, or
// its worker).

// A byte event from the test host: one binary frame holding the byte 1, the event name's length
// in two bytes (most significant first), the name in UTF-8 and the payload to the frame's end.
// The payload is a view into the frame, not a copy.
const names = new TextDecoder();
export type ByteEvent = { kind: 'event'; event: string; payload: Uint8Array };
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
  for (let at = 1; at < all.length;) {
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
