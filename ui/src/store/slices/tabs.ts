// Tabs slice: opening, activating, closing, renaming and reordering tabs, restarting a tab's
// main pane, and moving between tabs from the keyboard.
import { errorText } from '../../lib/errors';
import { folderName, isSameFolder, terminalId } from '../../lib/paths';
import {
  activeTab,
  delay,
  findTab,
  logFailure,
  mainSplit,
  mergeTab,
  newId,
  terminalGone,
  writeConfig,
  type Ctx,
} from '../context';
import { FAILURE_AT } from '../failures';
import type { Tab } from '../types';

export const RESTART_DELAY_MS = 500;

export interface TabActions {
  createTab(folder?: string | null): Tab;
  setTabProjectPath(tabId: string, folder: string): Promise<void>;
  setActiveTab(tabId: string): void;
  closeTab(tabId: string): Promise<void>;
  updateTab(tabId: string, changes: Partial<Tab>): void;
  reorderTabs(from: number, to: number): void;
  restartPtyWithSession(tabId: string): Promise<void>;
  // The split view calls this once it has created the main pane anew.
  clearNeedsRestart(tabId: string): void;
  // A pane reports that its terminal's process has ended (true), or that the pane is gone or
  // was made anew (false).
  setTerminalEnded(terminalId: string, ended: boolean): void;
  // Keyboard and menu moves: Ctrl+1..9, previous and next with wrap-around, a new empty tab
  // only while every tab has a project.
  activateTabNumber(n: number): void;
  prevTab(): void;
  nextTab(): void;
  newTab(): void;
}

export function makeTab(id: string, folder: string, changes: Partial<Tab> = {}): Tab {
  return {
    id,
    title: folderName(folder) || 'New',
    projectPath: folder,
    pathExists: true,
    sessionId: null,
    contextUsage: 0,
    lastMessage: '',
    status: 'idle',
    splits: [mainSplit()],
    splitLayout: 'horizontal',
    activeSplitId: null,
    hasNotification: false,
    needsRestart: false,
    ...changes,
  };
}

export function tabSlice(ctx: Ctx): TabActions {
  const { set, get, rt } = ctx;
  const a = () => ctx.adapter();

  const save = (prefix: string) => get().requestTabSave().catch(logFailure(prefix));

  // Timers and watchers of a tab that is going away.
  const forgetTab = (tabId: string) => {
    const r = rt.refresh.get(tabId);
    if (r?.timer) clearTimeout(r.timer);
    for (const w of r?.waiters ?? []) w();
    rt.refresh.delete(tabId);
    rt.clearTimer(rt.delayedReload, tabId);
    rt.clearTimer(rt.badge, tabId);
    rt.clearTimer(rt.finishing, tabId);
    get().stopTranscriptWatcher(tabId);
    // The failures its panes and its start screen showed.
    const mine = (place: string) =>
      [FAILURE_AT.terminal(tabId), FAILURE_AT.start(tabId), FAILURE_AT.panes(tabId)].includes(place) ||
      place.startsWith(`${FAILURE_AT.terminal(tabId)}-`);
    if (Object.keys(get().failures).some(mine))
      set((s) => ({ failures: Object.fromEntries(Object.entries(s.failures).filter(([p]) => !mine(p))) }));
  };

  const activateAt = (index: number) => {
    const t = get().tabs[index];
    if (t) get().setActiveTab(t.id);
  };

  return {
    createTab: (folder) => {
      if (folder) {
        const open = get().tabs.find((t) => isSameFolder(t.projectPath, folder));
        if (open) {
          set({ activeTabId: open.id });
          return open;
        }
      }
      const tab = makeTab(newId(), folder ?? '');
      set((s) => ({ tabs: [...s.tabs, tab], activeTabId: tab.id }));
      if (folder) {
        // Said on the new tab's terminal: without the hooks its agent's state is never seen.
        Promise.all([get().requestTabSave(), a().setupSessionHooks(folder)]).catch((e: unknown) => {
          console.error('[createTab] Failed to save tabs or setup session hooks:', e);
          get().showFailure(
            FAILURE_AT.terminal(tab.id),
            `Could not save the tabs or register the session hooks: ${errorText(e)}`,
          );
        });
      }
      return tab;
    },
    setTabProjectPath: async (tabId, folder) => {
      mergeTab(ctx, tabId, { projectPath: folder, title: folderName(folder) || 'New', pathExists: true });
      try {
        await a().setupSessionHooks(folder);
      } catch (e) {
        console.error('[setTabProjectPath] Failed to setup session hooks:', e);
        get().showFailure(FAILURE_AT.terminal(tabId), `Could not register the session hooks: ${errorText(e)}`);
      }
      get().loadSessions().catch(logFailure('[setTabProjectPath] Failed to load sessions:'));
      await get().requestTabSave();
    },
    setActiveTab: (tabId) => {
      const { tabs, activeTabId } = get();
      if (!tabs.some((t) => t.id === tabId) || activeTabId === tabId) return;
      const leaving = tabs.find((t) => t.id === activeTabId);
      const dropLeaving = leaving !== undefined && leaving.projectPath === '';
      if (dropLeaving) forgetTab(leaving.id);
      rt.clearTimer(rt.badge, tabId);
      set((s) => ({
        tabs: s.tabs
          .filter((t) => !(dropLeaving && t.id === leaving.id))
          .map((t) => (t.id === tabId ? { ...t, activeSplitId: null, hasNotification: false } : t)),
        activeTabId: tabId,
      }));
      get().reloadAllData().catch(logFailure('[setActiveTab] Failed to reload data:'));
      void get().loadStatus(tabId, { skipDebounce: true });
      save('[setActiveTab] Failed to save tabs:');
    },
    closeTab: async (tabId) => {
      const tab = findTab(ctx, tabId);
      if (!tab) return;
      // The tab closes whatever the kills answer; one that failed is said on the tab bar, since
      // its terminal may still run.
      const failed: string[] = [];
      for (const split of tab.splits) {
        await a()
          .killPty(terminalId(tab.id, split))
          .catch((e: unknown) => {
            if (terminalGone(e)) return;
            console.error('[closeTab] Failed to kill terminal:', e);
            failed.push(errorText(e));
          });
      }
      if (failed.length > 0)
        get().showFailure(FAILURE_AT.tabs, `Could not end the terminal of "${tab.title}": ${failed.join('; ')}`);
      else get().dismissFailure(FAILURE_AT.tabs);
      get().stopTeamWatcher(tabId);
      forgetTab(tabId);
      const { tabs, activeTabId } = get();
      const index = tabs.findIndex((t) => t.id === tabId);
      if (index < 0) return;
      const rest = tabs.filter((t) => t.id !== tabId);
      if (rest.length === 0) {
        const fresh = makeTab(newId(), '');
        set((s) => ({ tabs: [fresh], activeTabId: fresh.id, config: { ...s.config, lastProjectPath: null } }));
        writeConfig(ctx).catch(logFailure('[closeTab] Failed to save config:'));
      } else if (activeTabId === tabId) {
        set({ tabs: rest, activeTabId: rest[Math.max(0, index - 1)].id });
      } else {
        set({ tabs: rest });
      }
      save('[closeTab] Failed to save tabs:');
      const now = activeTab(ctx);
      if (now?.projectPath) {
        get().reloadAllData().catch(logFailure('[closeTab] Failed to reload data:'));
        void get().loadStatus(now.id, { skipDebounce: true });
      }
    },
    updateTab: (tabId, changes) => {
      mergeTab(ctx, tabId, changes);
      save('[updateTab] Failed to save tabs:');
    },
    reorderTabs: (from, to) => {
      const tabs = [...get().tabs];
      if (from === to || from < 0 || to < 0 || from >= tabs.length || to >= tabs.length) return;
      const [moved] = tabs.splice(from, 1);
      tabs.splice(to, 0, moved);
      set({ tabs });
      save('[reorderTabs] Failed to save tabs:');
    },
    restartPtyWithSession: async (tabId) => {
      // Said on the tab's terminal: the old one may still run beside the one that starts now.
      await a()
        .killPty(tabId)
        .catch((e: unknown) => {
          if (terminalGone(e)) return;
          console.error('[restartPtyWithSession] Failed to kill terminal:', e);
          get().showFailure(FAILURE_AT.terminal(tabId), `Could not end the terminal to restart it: ${errorText(e)}`);
        });
      await delay(RESTART_DELAY_MS);
      if (findTab(ctx, tabId)) mergeTab(ctx, tabId, { needsRestart: true });
    },
    clearNeedsRestart: (tabId) => mergeTab(ctx, tabId, { needsRestart: false }),
    setTerminalEnded: (terminalId, ended) => {
      const now = get().endedTerminals;
      if (now.includes(terminalId) === ended) return;
      set({ endedTerminals: ended ? [...now, terminalId] : now.filter((id) => id !== terminalId) });
    },
    activateTabNumber: (n) => activateAt(n - 1),
    prevTab: () => {
      const { tabs, activeTabId } = get();
      if (tabs.length === 0) return;
      const i = tabs.findIndex((t) => t.id === activeTabId);
      activateAt(i <= 0 ? tabs.length - 1 : i - 1);
    },
    nextTab: () => {
      const { tabs, activeTabId } = get();
      if (tabs.length === 0) return;
      const i = tabs.findIndex((t) => t.id === activeTabId);
      activateAt(i < 0 || i === tabs.length - 1 ? 0 : i + 1);
    },
    newTab: () => {
      if (get().tabs.some((t) => t.projectPath === '')) return;
      get().createTab();
    },
  };
}
