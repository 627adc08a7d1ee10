// The start sequence: the event watcher, the configuration and the tabs of the last run, the
// session hooks, the saved status of each tab, the status line, and the side panel's data.
import { errorText } from '../../lib/errors';
import { folderName } from '../../lib/paths';
import { configFromStored } from '../config';
import { newId, type Ctx } from '../context';
import type { Tab } from '../types';
import { makeTab } from './tabs';

export interface StartupActions {
  initialize(): Promise<void>;
  loadConfig(): Promise<void>;
}

// What the user reads when the hooks could not be registered: live state stays off until they
// are, and the usual cause is the agent's settings file.
export function hookFailureMessage(failures: { folder: string; error: unknown }[]): string {
  const first = failures[0];
  const more = failures.length > 1 ? ` (and ${failures.length - 1} more)` : '';
  return (
    `Could not register the session hooks for ${first.folder}${more}: ${errorText(first.error)} ` +
    'Tab status and notifications stay off until they are registered. ' +
    'Check that ~/.claude/settings.json is valid JSON and can be written, then restart Marnel.'
  );
}

export function startupSlice(ctx: Ctx): StartupActions {
  const { set, get } = ctx;
  const a = () => ctx.adapter();

  const runStart = async () => {
    set({ isLoading: true });
    try {
      await a().clearSessionEvent();
      await get().startSessionEventWatcher();
      await get().loadConfig();

      // A failed registration is shown to the user, and the rest still runs: the tabs work
      // without live state.
      const failures: { folder: string; error: unknown }[] = [];
      for (const tab of get().tabs) {
        if (!tab.projectPath) continue;
        try {
          await a().setupSessionHooks(tab.projectPath);
        } catch (error) {
          console.error('[initialize] Failed to setup session hooks:', error);
          failures.push({ folder: tab.projectPath, error });
        }
      }
      if (failures.length > 0) set({ startupWarning: hookFailureMessage(failures) });

      for (const tab of get().tabs) {
        if (!tab.sessionId) continue;
        try {
          const record = await a().loadSessionStatus(tab.sessionId);
          if (record && typeof record === 'object') get().handleStatusData(record);
        } catch (e) {
          console.error('[initialize] Failed to load session status:', tab.sessionId, e);
        }
      }

      try {
        await a().setupStatusline();
        await a().watchStatusData((record) => get().handleStatusData(record));
      } catch (e) {
        console.error('[initialize] Failed to setup statusLine:', e);
      }

      await get().reloadAllData();
      await get().loadStatus(get().activeTabId);
    } catch (e) {
      console.error('[initialize] Failed:', e);
    } finally {
      set({ isLoading: false });
    }
  };

  // The start sequence runs once per page; a second call (a remounted root) shares the first.
  let started: Promise<void> | null = null;

  return {
    initialize: () => (started ??= runStart()),

    loadConfig: async () => {
      const shell = await a().getShellConfig();
      const stored = await a().getConfig(shell.defaultShell);
      const config = configFromStored(stored, shell);

      const saved = Array.isArray(config.savedTabs) ? config.savedTabs : [];
      let tabs: Tab[] = await Promise.all(
        saved.map(async (s) => {
          const pathExists = s.projectPath ? await a().checkDirectoryExists(s.projectPath) : true;
          return makeTab(s.id, s.projectPath, { title: s.title, pathExists, sessionId: s.sessionId ?? null });
        }),
      );
      tabs = await Promise.all(
        tabs.map(async (t) => {
          if (!t.pathExists || !t.projectPath) return t;
          try {
            const sessions = await a().getSessions(t.projectPath);
            return sessions.length > 0 ? { ...t, sessionId: sessions[0].id } : t;
          } catch (e) {
            console.error('[loadConfig] Failed to get sessions for tab:', t.title, e);
            return t;
          }
        }),
      );

      let activeTabId = tabs.some((t) => t.id === config.activeTabId) ? config.activeTabId : (tabs[0]?.id ?? null);
      if (tabs.length === 0) {
        const folder = config.lastProjectPath ?? '';
        const pathExists = folder ? await a().checkDirectoryExists(folder) : true;
        const tab = makeTab(newId(), folder, { title: folderName(folder) || 'New', pathExists });
        tabs = [tab];
        activeTabId = tab.id;
      }

      set({
        config,
        panelOpen: config.panelDefaultOpen,
        expandedSections: new Set(Array.isArray(config.expandedSections) ? config.expandedSections : []),
        tabs,
        activeTabId,
        showAllBranches: config.showAllBranches ?? false,
      });
    },
  };
}
