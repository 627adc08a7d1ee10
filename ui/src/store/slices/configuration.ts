// Configuration slice: settings changes from the dialog (including the shell switch), the
// project path and recent projects, and the debounced save of the open tabs.
import { addRecentProject } from '../../lib/recents';
import { configSnapshot, writeConfig, writeThenRemember, type Ctx } from '../context';
import type { AppConfig } from '../types';

export const TAB_SAVE_DELAY_MS = 500;

export interface ConfigActions {
  updateConfig(changes: Partial<AppConfig>): Promise<void>;
  setCurrentProjectPath(path: string): Promise<void>;
  openProject(path: string): Promise<void>;
  // Asks for a save of the tabs; resolves with the outcome of the write that carries it.
  requestTabSave(): Promise<void>;
}

export function configSlice(ctx: Ctx): ConfigActions {
  const { set, get, rt } = ctx;

  const saveTabsNow = () => {
    rt.tabSaveTimer = null;
    const waiters = rt.tabSaveWaiters.splice(0);
    const { tabs, activeTabId } = get();
    const savedTabs = tabs
      .filter((t) => t.projectPath !== '')
      .map((t) => ({ id: t.id, title: t.title, projectPath: t.projectPath, sessionId: t.sessionId }));
    set((s) => ({ config: { ...s.config, savedTabs, activeTabId } }));
    writeConfig(ctx).then(
      () => waiters.forEach((w) => w.resolve()),
      (e) => waiters.forEach((w) => w.reject(e)),
    );
  };

  return {
    updateConfig: async (changes) => {
      const before = configSnapshot(ctx);
      set((s) => ({ config: { ...s.config, ...changes } }));
      const newShell = changes.defaultShell;
      if (newShell !== undefined && newShell !== before.defaultShell) {
        // The old shell's file keeps the old settings; the new shell's file is written by the
        // next write of any kind, and read at the next start.
        await ctx.adapter().setShellConfig({
          defaultShell: newShell,
          wslDistro: changes.wslDistro ?? before.wslDistro ?? '',
        });
        const previous: Record<string, unknown> = { ...before };
        delete previous.defaultShell;
        await rt.writer.submit(previous as unknown as AppConfig, before.defaultShell);
        return;
      }
      await writeConfig(ctx);
    },
    setCurrentProjectPath: async (path) => {
      if (configSnapshot(ctx).lastProjectPath === path) return;
      await writeThenRemember(ctx, { lastProjectPath: path });
    },
    openProject: async (path) => {
      const recentProjects = addRecentProject(configSnapshot(ctx).recentProjects ?? [], path);
      await writeThenRemember(ctx, { lastProjectPath: path, recentProjects });
      await get().reloadAllData();
    },
    requestTabSave: () =>
      new Promise<void>((resolve, reject) => {
        rt.tabSaveWaiters.push({ resolve, reject });
        if (rt.tabSaveTimer !== null) clearTimeout(rt.tabSaveTimer);
        rt.tabSaveTimer = setTimeout(saveTabsNow, TAB_SAVE_DELAY_MS);
      }),
  };
}
