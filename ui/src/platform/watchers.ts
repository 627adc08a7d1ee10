// The adapter's three watchers: the session-event file (read and emptied, reads never overlap),
// the status file (changed records only) and any one file. Each follows the file through the
// platform watcher and polls it in any case, so a missing watcher only slows it down.
import { callCommand } from './commands';
import { watchPath, type BridgeLike } from './services';
import type { SessionEvent, StatusRecord, Unsubscribe, WatchNotice } from './types';

export const EVENT_POLL_MS = 1500;
export const STATUS_POLL_MS = 2000;
// After a change notice: a short pause so that a writer still busy with the file can finish.
export const EVENT_NOTICE_DELAY_MS = 50;
export const STATUS_NOTICE_DELAY_MS = 100;

export const LOG = '[PlatformAdapter]';

function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

// Starts the platform watch; a watch that cannot start leaves the caller with polling alone.
async function tryWatch(
  bridge: BridgeLike,
  path: string,
  onNotice: (n: WatchNotice) => void,
  warning: string,
): Promise<Unsubscribe | null> {
  try {
    return await watchPath(bridge, path, false, onNotice);
  } catch (e) {
    console.warn(warning, e);
    return null;
  }
}

export async function watchSessionEvents(
  bridge: BridgeLike,
  onEvent: (event: SessionEvent) => unknown,
): Promise<Unsubscribe> {
  const path = await callCommand(bridge, 'get_session_event_path_cmd');
  let stopped = false;
  let reading = false;
  let scheduled: ReturnType<typeof setTimeout> | null = null;

  const deliver = (event: SessionEvent) => {
    try {
      const r = onEvent(event);
      if (r && typeof (r as Promise<unknown>).then === 'function')
        (r as Promise<unknown>).then(undefined, (e) => console.error('[Hook] Callback error:', e));
    } catch (e) {
      console.error('[Hook] Callback error:', e);
    }
  };

  // The file is emptied by each read, so what a read answered is delivered even when the
  // watcher was stopped meanwhile: nobody else will see those events.
  const read = async () => {
    if (reading || stopped) return;
    reading = true;
    try {
      const events = await callCommand(bridge, 'read_session_events');
      for (const ev of Array.isArray(events) ? events : []) deliver(ev);
    } catch (e) {
      console.error('[Hook] Failed to read session events:', e);
    } finally {
      reading = false;
    }
  };

  const stopWatch = await tryWatch(
    bridge,
    path,
    (n) => {
      if (n.kind !== 'modify' && n.kind !== 'create') return;
      if (scheduled !== null) clearTimeout(scheduled);
      scheduled = setTimeout(() => {
        scheduled = null;
        void read();
      }, EVENT_NOTICE_DELAY_MS);
    },
    '[Hook] Native file watcher failed, using polling only:',
  );
  const poll = setInterval(() => void read(), EVENT_POLL_MS);

  return () => {
    if (stopped) return;
    stopped = true;
    if (scheduled !== null) clearTimeout(scheduled);
    clearInterval(poll);
    stopWatch?.();
  };
}

export async function watchStatusData(
  bridge: BridgeLike,
  onStatus: (record: StatusRecord) => unknown,
): Promise<Unsubscribe> {
  const path = await callCommand(bridge, 'get_status_data_path_cmd');
  let stopped = false;
  let stepping = false;
  let lastDelivered: string | null = null;
  let scheduled: ReturnType<typeof setTimeout> | null = null;

  const deliver = (record: StatusRecord) => {
    try {
      onStatus(record);
    } catch (e) {
      console.error(LOG, 'Status callback error:', e);
    }
  };

  try {
    const first = await callCommand(bridge, 'read_status_data');
    if (isRecord(first)) deliver(first as StatusRecord);
  } catch (e) {
    console.error(LOG, 'Failed to read initial status data:', e);
  }

  // Compares only with what this step delivered itself, so the initial record comes once more
  // with the first poll. Steps do not overlap: an older answer could otherwise arrive last.
  const step = async () => {
    if (stepping || stopped) return;
    stepping = true;
    try {
      const r = await callCommand(bridge, 'read_status_data');
      if (!stopped && isRecord(r)) {
        const text = JSON.stringify(r);
        if (text !== lastDelivered) {
          lastDelivered = text;
          deliver(r as StatusRecord);
        }
      }
    } catch (e) {
      console.error(LOG, 'Failed to read status data:', e);
    } finally {
      stepping = false;
    }
  };

  const stopWatch = await tryWatch(
    bridge,
    path,
    (n) => {
      if (n.kind !== 'modify') return;
      if (scheduled !== null) clearTimeout(scheduled);
      scheduled = setTimeout(() => {
        scheduled = null;
        void step();
      }, STATUS_NOTICE_DELAY_MS);
    },
    `${LOG} Native status watcher failed, using polling only:`,
  );
  const poll = setInterval(() => void step(), STATUS_POLL_MS);

  return () => {
    if (stopped) return;
    stopped = true;
    if (scheduled !== null) clearTimeout(scheduled);
    clearInterval(poll);
    stopWatch?.();
  };
}

export interface WatchFileOptions {
  recursive?: boolean;
}

// A recursive watch reports every notice; a single file only its modifications.
export function watchFile(
  bridge: BridgeLike,
  path: string,
  onChange: (notice: WatchNotice) => void,
  options: WatchFileOptions = {},
): Promise<Unsubscribe> {
  const recursive = options.recursive ?? false;
  return watchPath(bridge, path, recursive, (n) => {
    if (recursive || n.kind === 'modify') onChange(n);
  });
}
