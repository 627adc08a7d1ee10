// The page's bridge instance, over whichever transport the page was opened with.
import { Bridge } from './bridge';
import { pickTransport } from './transports';

export { Bridge, Channel, type BridgeEvent } from './bridge';

export const bridge = new Bridge(pickTransport(window.location.search));

export const invoke = <T = unknown>(cmd: string, args?: Record<string, unknown>) => bridge.invoke<T>(cmd, args);
export const platform = <T = unknown>(service: string, args?: Record<string, unknown>) => bridge.platform<T>(service, args);
export const listen = <T = unknown>(event: string, handler: (e: { event: string; payload: T }) => void) =>
  bridge.listen<T>(event, handler);
