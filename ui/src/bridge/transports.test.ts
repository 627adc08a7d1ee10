// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest';
import {
  decodeBase64,
  decodeByteFrame,
  decodeByteFrames,
  pickTransport,
  WebKitTransport,
  WebSocketTransport,
} from './transports';

describe('pickTransport', () => {
  it('takes the WebSocket with its token when the address names a bridge', () => {
    const t = pickTransport('?bridge=ws%3A%2F%2F127.0.0.1%3A4242%2Fbridge&token=abc');
    expect(t).toBeInstanceOf(WebSocketTransport);
    expect((t as any).url).toBe('ws://127.0.0.1:4242/bridge');
    expect((t as any).token).toBe('abc');
  });
  it('takes the WebKit transport otherwise', () => {
    expect(pickTransport('')).toBeInstanceOf(WebKitTransport);
    expect(pickTransport('?token=abc')).toBeInstanceOf(WebKitTransport);
  });
});

describe('byte events', () => {
  const every = Uint8Array.from({ length: 256 * 3 }, (_, i) => i % 256);

  it('reads a binary frame of the test host: name, then every byte value unchanged', () => {
    const name = new TextEncoder().encode('pty-output-tab-ü');
    const frame = new Uint8Array(3 + name.length + every.length);
    frame.set([1, name.length >> 8, name.length & 0xff]);
    frame.set(name, 3);
    frame.set(every, 3 + name.length);
    const m = decodeByteFrame(frame.buffer)!;
    expect(m.event).toBe('pty-output-tab-ü');
    expect([...m.payload]).toEqual([...every]);
    expect(decodeByteFrame(new Uint8Array([1, 0, 9, 65]).buffer)).toBeNull(); // name cut short
    expect(decodeByteFrame(new Uint8Array([2, 0, 0]).buffer)).toBeNull(); // another kind
  });

  it('reads a batch frame of the test host as its events in order, and refuses one cut short', () => {
    const frame = (name: string, bytes: number[]) =>
      new Uint8Array([1, 0, name.length, ...new TextEncoder().encode(name), ...bytes]);
    const parts = [frame('pty-output-a', [0, 255]), frame('pty-output-b', []), frame('pty-exit-a', [7])];
    const batch = [2];
    for (const p of parts) batch.push(0, 0, p.length >> 8, p.length & 0xff, ...p);
    const ms = decodeByteFrames(new Uint8Array(batch).buffer)!;
    expect(ms.map((m) => [m.event, [...m.payload]])).toEqual([
      ['pty-output-a', [0, 255]],
      ['pty-output-b', []],
      ['pty-exit-a', [7]],
    ]);
    expect(decodeByteFrames(parts[0].slice().buffer)!.map((m) => m.event)).toEqual(['pty-output-a']);
    expect(decodeByteFrames(new Uint8Array(batch.slice(0, batch.length - 1)).buffer)).toBeNull();
    expect(decodeByteFrames(new Uint8Array([2, 0, 0, 0, 1, 9]).buffer)).toBeNull(); // not an event inside
  });

  it('hands the desktop batch on in order, byte events as views into its data decoded once', () => {
    const got: Array<{ kind?: string; event?: string; payload?: unknown }> = [];
    const t = new WebKitTransport();
    t.start((m) => got.push(m as never));
    const b64 = (bytes: Uint8Array) => btoa(String.fromCharCode(...bytes));
    // Two reads of x, one of y, then another of x: each payload in order in the data.
    window.__marnel_receive!(
      [
        '{"kind":"event","event":"a","payload":1}',
        ['pty-output-x', 256, 0, 512],
        'not json',
        ['pty-output-y', 2],
        '{"kind":"event","event":"pty-exit-x","payload":null}',
        ['pty-output-x', 254],
      ],
      b64(Uint8Array.from([...every, 9, 8, ...every.subarray(0, 254)])),
    );
    expect(got.map((m) => m.event)).toEqual([
      'a',
      'pty-output-x',
      'pty-output-x',
      'pty-output-x',
      'pty-output-y',
      'pty-exit-x',
      'pty-output-x',
    ]);
    const bytes = got
      .filter((m) => m.kind === 'event' && m.payload instanceof Uint8Array)
      .map((m) => m.payload as Uint8Array);
    expect(bytes.map((b) => [...b])).toEqual([
      [...every.subarray(0, 256)],
      [],
      [...every.subarray(256)],
      [9, 8],
      [...every.subarray(0, 254)],
    ]);
    expect(new Set(bytes.map((b) => b.buffer)).size).toBe(1); // one decode for the delivery
  });

  it('drops the byte events of a delivery whose payloads cannot be found, and keeps its messages', () => {
    const got: Array<{ event?: string; payload?: unknown }> = [];
    const t = new WebKitTransport();
    t.start((m) => got.push(m as never));
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const msg = '{"kind":"event","event":"m","payload":null}';
    window.__marnel_receive!([['pty-output-x', 2], msg], '@@not base64@@');
    window.__marnel_receive!([['pty-output-x', 2, 5], msg, ['pty-output-y', 1]], btoa('abcde'));
    window.__marnel_receive!([['pty-output-x', -1], ['pty-output-y', 1.5], msg], btoa('abcde'));
    error.mockRestore();
    expect(got.map((m) => [m.event, m.payload instanceof Uint8Array ? [...m.payload] : m.payload])).toEqual([
      ['m', null],
      ['pty-output-x', [97, 98]],
      ['m', null],
      ['m', null],
    ]);
  });

  it('decodes base64 the same without the native decoder', () => {
    const b64 = btoa(String.fromCharCode(...every));
    const native = (Uint8Array as any).fromBase64;
    const fallback = (() => {
      const bin = atob(b64);
      return Uint8Array.from(bin, (c) => c.charCodeAt(0));
    })();
    expect([...decodeBase64(b64)]).toEqual([...fallback]);
    if (native) expect([...decodeBase64(b64)]).toEqual([...native.call(Uint8Array, b64)]);
  });
});

describe('the test host socket', () => {
  it('says hello first, keeps what was sent before it opened, and hands frames on in order', () => {
    const sockets: FakeSocket[] = [];
    class FakeSocket {
      sent: string[] = [];
      binaryType = 'blob';
      onopen: (() => void) | null = null;
      onmessage: ((e: { data: unknown }) => void) | null = null;
      onclose: (() => void) | null = null;
      constructor(readonly url: string) {
        sockets.push(this);
      }
      send(t: string) {
        this.sent.push(t);
      }
    }
    vi.stubGlobal('WebSocket', FakeSocket);
    vi.stubGlobal('Worker', undefined);
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    try {
      const got: unknown[] = [];
      const t = new WebSocketTransport('ws://127.0.0.1:1/bridge', 'tok');
      t.send('early');
      t.start((m) => got.push(m));
      t.send('later');
      const s = sockets[0];
      expect(s.url).toBe('ws://127.0.0.1:1/bridge');
      expect(s.binaryType).toBe('arraybuffer');
      expect(s.sent).toEqual([]);
      s.onopen!();
      t.send('open');
      expect(s.sent).toEqual(['{"kind":"hello","token":"tok"}', 'early', 'later', 'open']);

      const frame = [1, 0, 1, 101, 7, 8];
      s.onmessage!({ data: '{"kind":"event","event":"a","payload":1}' });
      s.onmessage!({ data: new Uint8Array([2, 0, 0, 0, frame.length, ...frame, 0, 0, 0, 4, 1, 0, 1, 102]).buffer });
      s.onmessage!({ data: new Uint8Array([9]).buffer });
      s.onclose!();
      expect(got.map((m: any) => [m.event, m.payload instanceof Uint8Array ? [...m.payload] : m.payload])).toEqual([
        ['a', 1],
        ['e', [7, 8]],
        ['f', []],
      ]);
      expect(errors.mock.calls.map((c) => c[0])).toEqual([
        '[Bridge] Dropped a binary frame it cannot read',
        '[Bridge] Connection to the host closed',
      ]);
    } finally {
      errors.mockRestore();
      vi.unstubAllGlobals();
    }
  });
});
