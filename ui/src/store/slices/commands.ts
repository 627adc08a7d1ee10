// Agent commands typed into the active tab's Claude terminal, the model choice and the health
// check, and the paths of chosen files and captures written into that terminal.
import { errorText } from '../../lib/errors';
import { safeTerminalPath } from '../../lib/terminalInput';
import { activeTab, findTab, type Ctx } from '../context';
import { ensureTerminalLive } from '../endedTerminal';
import type { Tab } from '../types';

export const AFTER_COMMAND_REFRESH_MS = 2000;

// Each rejects when its text could not be written into the terminal (or a chosen path was
// refused, or the terminal has ended), with a message for the user: the caller shows it near
// the terminal.
export interface CommandActions {
  compact(): Promise<void>;
  clear(): Promise<void>;
  openMemory(): Promise<void>;
  copy(): Promise<void>;
  startCapture(): Promise<void>;
  selectImageFile(): Promise<void>;
  selectFile(): Promise<void>;
  setModel(family: string): Promise<void>;
  runDoctor(): Promise<void>;
}

export function commandSlice(ctx: Ctx): CommandActions {
  const { set, get, rt } = ctx;
  const a = () => ctx.adapter();

  const tabFor = (name: string) => {
    const tab = activeTab(ctx);
    if (!tab) console.warn(`[appStore] No active tab for ${name} command`);
    return tab;
  };

  // Types an agent command into the tab's terminal; a failure says which command.
  const send = async (tab: Tab, command: string) => {
    ensureTerminalLive(ctx, tab, `${command} was not sent`);
    try {
      await a().sendToPty(tab.id, command);
    } catch (e) {
      throw new Error(`Could not send ${command} to the terminal: ${errorText(e)}`);
    }
  };

  // A newer /compact or /clear on the same tab replaces the older one's delayed refresh.
  const later = (tabId: string, fn: () => void) => {
    rt.clearTimer(rt.delayedReload, tabId);
    rt.delayedReload.set(
      tabId,
      setTimeout(() => {
        rt.delayedReload.delete(tabId);
        if (findTab(ctx, tabId)) fn();
      }, AFTER_COMMAND_REFRESH_MS),
    );
  };

  // Asked before a file is chosen, and again before its path is typed (the active tab may have
  // changed meanwhile).
  const live = () => {
    const tab = activeTab(ctx);
    if (tab) ensureTerminalLive(ctx, tab, 'nothing can be typed into it');
  };

  // Writes a chosen path into the active tab's terminal, unless it could carry keys of its own.
  const writePath = async (path: string, text: (p: string) => string | Promise<string>) => {
    const safe = safeTerminalPath(path);
    if (safe === null) {
      console.warn('[appStore] Refused to type a path with control characters:', JSON.stringify(path));
      throw new Error(`Did not type ${JSON.stringify(path)}: the path holds control characters`);
    }
    const tab = activeTab(ctx);
    if (!tab) return;
    const typed = await text(safe);
    live();
    try {
      await a().writeToPty(tab.id, typed);
    } catch (e) {
      throw new Error(`Could not type the path into the terminal: ${errorText(e)}`);
    }
  };

  return {
    compact: async () => {
      const tab = tabFor('compact');
      if (!tab) return;
      await send(tab, '/compact');
      later(tab.id, () => void get().loadStatus(tab.id));
    },
    clear: async () => {
      const tab = tabFor('clear');
      if (!tab) return;
      await send(tab, '/clear');
      set((s) => ({ tabs: s.tabs.map((t) => (t.id === tab.id ? { ...t, sessionId: null, contextUsage: 0 } : t)) }));
      later(tab.id, () => {
        get()
          .loadSessions()
          .catch((e) => console.error('[clear] Failed to reload sessions:', e));
        void get().loadStatus(tab.id);
      });
    },
    openMemory: async () => {
      const tab = tabFor('memory');
      if (tab) await send(tab, '/memory');
    },
    copy: async () => {
      const tab = tabFor('copy');
      if (tab) await send(tab, '/copy');
    },
    startCapture: async () => {
      live();
      const path = await a().startCapture();
      if (path) await writePath(path, (p) => p);
    },
    selectImageFile: async () => {
      live();
      const path = await a().selectImageFile();
      if (path) await writePath(path, (p) => `${p} `);
    },
    selectFile: async () => {
      live();
      const path = await a().selectFile();
      if (!path) return;
      await writePath(path, async (p) => {
        const image = await a()
          .isImageFile(p)
          .catch(() => false);
        return image ? `${p} ` : `@${p} `;
      });
    },
    setModel: async (family) => {
      const tab = activeTab(ctx);
      if (tab) ensureTerminalLive(ctx, tab, `/model ${family} was not sent`);
      set({ model: family });
      if (tab) await send(tab, `/model ${family}`);
    },
    runDoctor: async () => {
      const tab = activeTab(ctx);
      if (tab) await send(tab, '/doctor');
      else set({ doctorStatus: 'ok', doctorIssues: [] });
    },
  };
}
