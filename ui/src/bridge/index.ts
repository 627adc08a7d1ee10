// The page's bridge instance, over whichever transport the page was opened with.
import { Bridge } from './bridge';
import { pickTransport, WebSocketTransport } from './transports';

export { Bridge, Channel, type BridgeEvent } from './bridge';

const transport = pickTransport(window.location.search);
export const bridge = new Bridge(transport);

declare global {
  interface Window {
    // Set by a probe build of the desktop program, in a script that runs before the page's own.
    __marnelWantsTestHooks?: boolean;
  }
}

// Tests and benchmarks drive calls through the page's own bridge and read its terminals: the
// test host's page, and the desktop page of a probe build that asks for it. The shipped
// program never asks, so its page keeps both to itself.
export const testHooksWanted = transport instanceof WebSocketTransport || window.__marnelWantsTestHooks === true;
if (testHooksWanted) {
  (window as unknown as { __marnelBridge?: Bridge }).__marnelBridge = bridge;
}

export const platform = <T = unknown>(service: string, args?: Record<string, unknown>) =>
  bridge.platform<T>(service, args);
export const listen = <T = unknown>(event: string, handler: (e: { event: string; payload: T }) => void) =>
  bridge.listen<T>(event, handler);
export const flow = (event: string, m: { window: number } | { consumed: number }) => bridge.flow(event, m);
export const keys = (editing: boolean) => bridge.keys(editing);
