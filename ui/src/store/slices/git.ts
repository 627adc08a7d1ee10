// Git slice: the active project's status, branches, commits, worktrees and diff, the single
// repository watcher, and committing.
import { activeProject, type Ctx } from '../context';
import { logFailure, writeConfig } from '../context';

export const COMMIT_LIMIT = 30;
export const DIFF_CACHE_MS = 5000;
export const DIFF_DELAY_MS = 200;

export interface GitActions {
  loadGitStatus(): Promise<void>;
  loadGitBranches(): Promise<void>;
  loadGitCommits(limit?: number): Promise<void>;
  loadGitWorktrees(): Promise<void>;
  loadGitDiff(force?: boolean): void;
  loadAllGitData(): Promise<void>;
  createWorktree(): Promise<void>;
  deleteWorktree(path: string, branch?: string | null): Promise<void>;
  startGitWatcher(): Promise<void>;
  stopGitWatcher(): void;
  setShowAllBranches(on: boolean): void;
  setDiffViewOpen(open: boolean): void;
  openDiffForFile(path: string): void;
  setCommitModalOpen(open: boolean): void;
  gitCommit(message: string): Promise<void>;
  gitCommitAndPush(message: string): Promise<void>;
}

const dropOneSlash = (p: string) => (p.endsWith('/') ? p.slice(0, -1) : p);

export function gitSlice(ctx: Ctx): GitActions {
  const { set, get, rt } = ctx;
  const a = () => ctx.adapter();

  const requireProject = () => {
    const p = activeProject(ctx);
    if (!p) throw new Error('No project path');
    return p;
  };

  return {
    loadGitStatus: async () => {
      const p = activeProject(ctx);
      if (!p) return;
      try {
        set({ gitStatus: await a().getGitStatus(p) });
      } catch (e) {
        console.error('[loadGitStatus] Failed:', e);
        set({ gitStatus: null });
      }
    },
    loadGitBranches: async () => {
      const p = activeProject(ctx);
      if (!p) return;
      try {
        set({ gitBranches: await a().getGitBranches(p) });
      } catch (e) {
        console.error('[loadGitBranches] Failed:', e);
        set({ gitBranches: [] });
      }
    },
    loadGitCommits: async (limit = COMMIT_LIMIT) => {
      const p = activeProject(ctx);
      if (!p) return;
      try {
        set({ gitCommits: await a().getGitCommits(p, limit, get().showAllBranches) });
      } catch (e) {
        console.error('[loadGitCommits] Failed:', e);
        set({ gitCommits: [] });
      }
    },
    loadGitWorktrees: async () => {
      const p = activeProject(ctx);
      if (!p) return;
      try {
        set({ gitWorktrees: await a().getGitWorktrees(p) });
      } catch (e) {
        console.error('[loadGitWorktrees] Failed:', e);
        set({ gitWorktrees: [] });
      }
    },
    loadGitDiff: (force = false) => {
      const p = activeProject(ctx);
      if (!p) return;
      const stamp = rt.diffStamp;
      if (!force && get().gitDiff && stamp && stamp.projectPath === p && Date.now() - stamp.time < DIFF_CACHE_MS) return;
      if (rt.diffTimer !== null) clearTimeout(rt.diffTimer);
      rt.diffTimer = setTimeout(async () => {
        rt.diffTimer = null;
        set({ gitDiffLoading: true });
        try {
          const diff = await a().getGitDiff(p);
          rt.diffStamp = { projectPath: p, time: Date.now() };
          set({ gitDiff: diff, gitDiffLoading: false });
        } catch (e) {
          console.error('[loadGitDiff] Failed:', e);
          set({ gitDiff: null, gitDiffLoading: false });
        }
      }, DIFF_DELAY_MS);
    },
    loadAllGitData: async () => {
      set({ gitLoading: true });
      const s = get();
      await Promise.allSettled([s.loadGitStatus(), s.loadGitBranches(), s.loadGitCommits(), s.loadGitWorktrees()]);
      set({ gitLoading: false });
    },
    createWorktree: async () => {
      const p = activeProject(ctx);
      if (!p) return;
      try {
        const parent = p.slice(0, Math.max(0, p.lastIndexOf('/'))) || '/';
        const chosen = await a().selectDirectoryWithInitialPath(parent);
        if (!chosen) return;
        await a().createGitWorktree(p, chosen, null);
        await get().loadGitWorktrees();
      } catch (e) {
        console.error('[createWorktree] Failed:', e);
        throw e;
      }
    },
    deleteWorktree: async (path, branch) => {
      const p = activeProject(ctx);
      if (!p) return;
      await a().deleteGitWorktree(p, path, branch ?? null);
      const target = dropOneSlash(path);
      for (const t of get().tabs.filter((t) => dropOneSlash(t.projectPath) === target)) await get().closeTab(t.id);
      await get().loadAllGitData();
    },
    startGitWatcher: async () => {
      get().stopGitWatcher();
      const p = activeProject(ctx);
      if (!p) return;
      const gen = ++rt.gitWatcherGen;
      try {
        const stop = await a().watchFile(`${p}/.git`, () => void get().loadAllGitData());
        if (gen !== rt.gitWatcherGen) stop();
        else rt.gitWatcherStop = stop;
      } catch (e) {
        console.error('[startGitWatcher] Failed:', e);
      }
    },
    stopGitWatcher: () => {
      rt.gitWatcherGen++;
      rt.gitWatcherStop?.();
      rt.gitWatcherStop = null;
    },
    setShowAllBranches: (on) => {
      set((s) => ({ showAllBranches: on, config: { ...s.config, showAllBranches: on } }));
      writeConfig(ctx).catch(logFailure('[setShowAllBranches] Failed to save config:'));
      void get().loadGitCommits();
    },
    setDiffViewOpen: (open) => {
      if (!open) {
        rt.diffStamp = null;
        set({ diffViewOpen: false, selectedDiffFile: null });
        return;
      }
      set({ diffViewOpen: true });
      get().loadGitDiff();
    },
    openDiffForFile: (path) => {
      set({ selectedDiffFile: path, diffViewOpen: true });
      get().loadGitDiff();
    },
    setCommitModalOpen: (open) => set({ commitModalOpen: open }),
    gitCommit: async (message) => {
      const p = requireProject();
      await a().gitCommit(p, message);
    },
    gitCommitAndPush: async (message) => {
      const p = requireProject();
      await a().gitCommit(p, message);
      await a().gitPush(p);
    },
  };
}
