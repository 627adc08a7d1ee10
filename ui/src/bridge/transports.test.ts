import { describe, expect, it } from 'vitest';
import { pickTransport, WebKitTransport, WebSocketTransport } from './transports';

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
