// The page's bridge instance, over whichever transport the page was opened with.
import { Bridge } from './bridge';
import { pickTransport, WebSocketTransport } from './transports';

export { Bridge, Channel, type BridgeEvent } from './bridge';

const transport = pickTransport(window.location.search);
export const bridge = new Bridge(transport);

// The browser tests drive calls through the page's own bridge. Only the test host's transport
// exposes it; the desktop program's page keeps it to itself.
if (transport instanceof WebSocketTransport) {
  (window as unknown as { __marnelBridge?: Bridge }).__marnelBridge = bridge;
}

export const invoke = <T = unknown>(cmd: string, args?: Record<string, unknown>) => bridge.invoke<T>(cmd, args);
export const platform = <T = unknown>(service: string, args?: Record<string, unknown>) => bridge.platform<T>(service, args);
export const listen = <T = unknown>(event: string, handler: (e: { event: string; payload: T }) => void) =>
  bridge.listen<T>(event, handler);
export const flow = (event: string, m: { window: number } | { consumed: number }) => bridge.flow(event, m);
