// Activity slice: hook events and status records applied to their tabs, the finishing state
// and attention badge timers, notifications, last-message refreshes and transcript watching.
import type { SessionEvent, StatusRecord } from '../../platform/types';
import { activeTab, findTab, logFailure, mergeTab, type Ctx, type RefreshEntry } from '../context';
import {
  applyEvent,
  BADGE_MS,
  contextUsageOf,
  FINISHING_MS,
  matchEventTab,
  matchStatusTab,
  modelFamilyOf,
  SESSION_START_RETRIES,
  SESSION_START_RETRY_MS,
} from '../activityEvents';

export const LAST_MESSAGE_DELAY_MS = 100;
export const TRANSCRIPT_DELAY_MS = 300;

export interface ActivityActions {
  startSessionEventWatcher(): Promise<void>;
  stopSessionEventWatcher(): void;
  handleSessionEvent(event: SessionEvent): void;
  handleStatusData(record: StatusRecord): void;
  loadStatus(tabId?: string | null, options?: { skipDebounce?: boolean }): Promise<void>;
  triggerNotification(tabId: string, title: string, body: string): Promise<void>;
  startTranscriptWatcher(tabId: string, path: string): Promise<void>;
  stopTranscriptWatcher(tabId: string): void;
}

type RetriedEvent = SessionEvent & { __retries?: number };

export function activitySlice(ctx: Ctx): ActivityActions {
  const { set, get, rt } = ctx;
  const a = () => ctx.adapter();

  const refreshEntry = (tabId: string): RefreshEntry => {
    let e = rt.refresh.get(tabId);
    if (!e) rt.refresh.set(tabId, (e = { timer: null, token: 0, waiters: [] }));
    return e;
  };

  const startFinishing = (tabId: string) => {
    rt.clearTimer(rt.finishing, tabId);
    rt.finishing.set(
      tabId,
      setTimeout(() => {
        rt.finishing.delete(tabId);
        if (findTab(ctx, tabId)?.status === 'finishing') mergeTab(ctx, tabId, { status: 'idle' });
      }, FINISHING_MS),
    );
  };

  const self: ActivityActions = {
    startSessionEventWatcher: async () => {
      get().stopSessionEventWatcher();
      const gen = ++rt.eventWatcherGen;
      try {
        const stop = await a().watchSessionEvents((event) => get().handleSessionEvent(event));
        if (gen !== rt.eventWatcherGen) stop();
        else rt.eventWatcherStop = stop;
      } catch (e) {
        console.error('[startSessionEventWatcher] Failed:', e);
      }
    },
    stopSessionEventWatcher: () => {
      rt.eventWatcherGen++;
      rt.eventWatcherStop?.();
      rt.eventWatcherStop = null;
    },

    handleSessionEvent: (event) => {
      const tab = matchEventTab(get().tabs, get().activeTabId, event);
      if (!tab) {
        const retried = (event as RetriedEvent).__retries ?? 0;
        if (event.hook_event_name === 'SessionStart' && retried < SESSION_START_RETRIES) {
          setTimeout(
            () => get().handleSessionEvent({ ...event, __retries: retried + 1 } as RetriedEvent),
            SESSION_START_RETRY_MS,
          );
        }
        return;
      }
      const effect = applyEvent(tab, event);
      if (!effect) return;
      const isActive = get().activeTabId === tab.id;
      mergeTab(ctx, tab.id, effect.changes);

      if (effect.setProjectPathIfActive && isActive)
        get()
          .setCurrentProjectPath(effect.setProjectPathIfActive)
          .catch(logFailure('[handleSessionEvent] Failed to set project path:'));
      if (effect.watchTranscript) void get().startTranscriptWatcher(tab.id, effect.watchTranscript);
      if (effect.stopTranscript) get().stopTranscriptWatcher(tab.id);
      if (effect.loadStatus) void get().loadStatus(tab.id);
      if (effect.startFinishing) startFinishing(tab.id);
      if (effect.notify) void get().triggerNotification(tab.id, effect.notify.title, effect.notify.body);
      if (effect.reloadIfActive && isActive)
        get().reloadAllData().catch(logFailure('[handleSessionEvent] Failed to reload data:'));
    },

    handleStatusData: (record) => {
      if (!activeTab(ctx)) return;
      const tab = matchStatusTab(get().tabs, record);
      if (!tab) return;
      const sid = typeof record.session_id === 'string' ? record.session_id : undefined;
      const changes = { statusData: record, contextUsage: contextUsageOf(record) } as Parameters<typeof mergeTab>[2];
      if (sid !== undefined && (tab.sessionId === null || tab.sessionId === sid)) changes.sessionId = sid;
      mergeTab(ctx, tab.id, changes);
      const family = modelFamilyOf(record);
      if (family && family !== get().model) set({ model: family });
      if (sid !== undefined)
        a().saveSessionStatus(sid, record).catch(logFailure('[handleStatusData] Failed to save session status:'));
    },

    loadStatus: (tabId, options = {}) => {
      const tab = tabId ? findTab(ctx, tabId) : activeTab(ctx);
      if (!tab) return Promise.resolve();
      const id = tab.id;
      const remembered = tab.sessionId;
      const entry = refreshEntry(id);
      const token = (entry.token = rt.nextToken++);
      if (entry.timer !== null) clearTimeout(entry.timer);
      entry.timer = null;

      const step = async () => {
        entry.timer = null;
        const waiters = entry.waiters.splice(0);
        try {
          const current = findTab(ctx, id);
          if (!current) return;
          if (remembered && (entry.token !== token || current.sessionId !== remembered)) return;
          let text = '';
          if (remembered) {
            try {
              text = (await a().getLastMessage(remembered)) ?? '';
            } catch {
              text = '';
            }
          }
          if (entry.token === token && findTab(ctx, id)) mergeTab(ctx, id, { lastMessage: text });
        } finally {
          for (const w of waiters) w();
        }
      };

      if (options.skipDebounce) return step();
      return new Promise<void>((resolve) => {
        entry.waiters.push(resolve);
        entry.timer = setTimeout(() => void step(), LAST_MESSAGE_DELAY_MS);
      });
    },

    triggerNotification: async (tabId, title, body) => {
      const { config, activeTabId } = get();
      if ((config.notifyOnComplete || config.playSoundOnComplete) && tabId !== activeTabId) {
        mergeTab(ctx, tabId, { hasNotification: true });
        rt.clearTimer(rt.badge, tabId);
        rt.badge.set(
          tabId,
          setTimeout(() => {
            rt.badge.delete(tabId);
            if (findTab(ctx, tabId)?.hasNotification) mergeTab(ctx, tabId, { hasNotification: false });
          }, BADGE_MS),
        );
      }
      const steps: Promise<void>[] = [];
      if (config.playSoundOnComplete)
        steps.push(a().playNotificationSound().catch(logFailure('[triggerNotification] Failed to play sound:')));
      if (config.notifyOnComplete)
        steps.push(
          a()
            .showNotification(title, body, tabId)
            .catch(logFailure('[triggerNotification] Failed to show notification:')),
        );
      await Promise.all(steps);
    },

    startTranscriptWatcher: async (tabId, path) => {
      const existing = rt.transcript.get(tabId);
      if (existing && existing.path !== path) get().stopTranscriptWatcher(tabId);
      else if (existing) return; // already followed, or its watch is starting
      const entry = { path, stop: null as (() => void) | null, timer: null as ReturnType<typeof setTimeout> | null };
      rt.transcript.set(tabId, entry);
      try {
        const stop = await a().watchFile(path, () => {
          if (entry.timer !== null) clearTimeout(entry.timer);
          entry.timer = setTimeout(() => {
            entry.timer = null;
            void get().loadStatus(tabId);
            get().loadDirectories().catch(logFailure('[startTranscriptWatcher] Failed to load directories:'));
          }, TRANSCRIPT_DELAY_MS);
        });
        if (rt.transcript.get(tabId) === entry) entry.stop = stop;
        else stop();
      } catch (e) {
        console.error('[startTranscriptWatcher] Failed:', e);
        if (rt.transcript.get(tabId) === entry) rt.transcript.delete(tabId);
      }
    },
    stopTranscriptWatcher: (tabId) => {
      const entry = rt.transcript.get(tabId);
      if (!entry) return;
      if (entry.timer !== null) clearTimeout(entry.timer);
      entry.stop?.();
      rt.transcript.delete(tabId);
    },
  };
  return self;
}
