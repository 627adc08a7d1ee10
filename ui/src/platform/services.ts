// The platform services the page calls through the bridge (dialogs, the system opener, file
// watching, notifications), each as one small function over the bridge's platform call.
import type { Channel } from '../bridge/bridge';
import type { Unsubscribe, WatchNotice } from './types';

// What the adapter needs of the bridge; the page's Bridge is one, tests pass a stand-in.
export interface BridgeLike {
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  platform<T = unknown>(service: string, args?: Record<string, unknown>): Promise<T>;
  listen<T = unknown>(event: string, handler: (e: { event: string; payload: T }) => void): () => void;
  channel<T>(onmessage?: (item: T) => void, options?: { keepOpen?: boolean }): Channel<T>;
  closeChannel(ch: { readonly id: number }): void;
}

// The platform watcher reports a change once it has been quiet this long.
export const WATCH_DEBOUNCE_MS = 2000;

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  directory?: boolean;
  multiple?: boolean;
  title?: string;
  filters?: DialogFilter[];
  defaultPath?: string;
}

// One chosen path, or null when the dialog was cancelled or answered anything else.
export async function openDialog(bridge: BridgeLike, options: OpenDialogOptions): Promise<string | null> {
  const r = await bridge.platform<unknown>('dialog.open', {
    directory: options.directory ?? false,
    multiple: options.multiple ?? false,
    title: options.title ?? null,
    filters: options.filters ?? null,
    defaultPath: options.defaultPath ?? null,
  });
  return typeof r === 'string' ? r : null;
}

export async function openWithSystem(bridge: BridgeLike, path: string): Promise<void> {
  await bridge.platform('shell.open', { path });
}

function normalizeNotice(payload: unknown): WatchNotice | null {
  if (typeof payload !== 'object' || payload === null) return null;
  const p = payload as { kind?: unknown; paths?: unknown };
  const kind = p.kind === 'create' || p.kind === 'modify' || p.kind === 'remove' ? p.kind : 'other';
  const paths = Array.isArray(p.paths) ? p.paths.filter((x): x is string => typeof x === 'string') : [];
  return { kind, paths };
}

// Watches one path; notices arrive on a channel that stays open until the watch is stopped.
// Rejects when the watch cannot start.
export async function watchPath(
  bridge: BridgeLike,
  path: string,
  recursive: boolean,
  onNotice: (notice: WatchNotice) => void,
): Promise<Unsubscribe> {
  let live = true;
  const onEvent = bridge.channel<unknown>(
    (item) => {
      if (!live) return;
      const n = normalizeNotice(item);
      if (n) onNotice(n);
    },
    { keepOpen: true },
  );
  let id: unknown;
  try {
    id = await bridge.platform('fs.watch', { path, recursive, delayMs: WATCH_DEBOUNCE_MS, onEvent });
  } catch (e) {
    live = false;
    bridge.closeChannel(onEvent);
    throw e;
  }
  return () => {
    if (!live) return;
    live = false;
    bridge.closeChannel(onEvent);
    bridge.platform('fs.unwatch', { id }).catch(() => {});
  };
}

export type NotificationPermission = 'granted' | 'denied' | 'default';

export async function notificationsAllowed(bridge: BridgeLike): Promise<boolean> {
  return (await bridge.platform<unknown>('notification.is_permission_granted')) === true;
}

export async function requestNotificationPermission(bridge: BridgeLike): Promise<NotificationPermission> {
  const r = await bridge.platform<string>('notification.request_permission');
  return r === 'granted' || r === 'denied' ? r : 'default';
}

export async function sendNotification(bridge: BridgeLike, title: string, body: string): Promise<void> {
  await bridge.platform('notification.notify', { title, body });
}
