// Git slice: the active project's status, branches, commits, worktrees and diff, the single
// repository watcher, and committing.
import { activeProject, type Ctx } from '../context';
import { logFailure, writeConfig } from '../context';
import type { GitErrors, StoreFields } from '../types';

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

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

  const setError = (key: keyof GitErrors, text: string | null) => set((s) => ({ gitErrors: { ...s.gitErrors, [key]: text } }));

  // One git load for the active project: the answer replaces the field; a failure logs, empties
  // the field and keeps the error's text. An answer for a project no longer active is dropped,
  // so a slow load never shows another project's state.
  function gitLoad<K extends 'gitStatus' | 'gitBranches' | 'gitCommits' | 'gitWorktrees'>(
    key: keyof GitErrors,
    field: K,
    empty: StoreFields[K],
    label: string,
    fetch: (project: string) => Promise<StoreFields[K]>,
  ) {
    return async () => {
      const p = activeProject(ctx);
      if (!p) return;
      try {
        const value = await fetch(p);
        if (activeProject(ctx) !== p) return;
        set({ [field]: value } as Partial<StoreFields>);
        setError(key, null);
      } catch (e) {
        console.error(label, e);
        if (activeProject(ctx) !== p) return;
        set({ [field]: empty } as Partial<StoreFields>);
        setError(key, errorText(e));
      }
    };
  }

  return {
    loadGitStatus: gitLoad('status', 'gitStatus', null, '[loadGitStatus] Failed:', (p) => a().getGitStatus(p)),
    loadGitBranches: gitLoad('branches', 'gitBranches', [], '[loadGitBranches] Failed:', (p) => a().getGitBranches(p)),
    loadGitCommits: (limit = COMMIT_LIMIT) =>
      gitLoad('commits', 'gitCommits', [], '[loadGitCommits] Failed:', (p) => a().getGitCommits(p, limit, get().showAllBranches))(),
    loadGitWorktrees: gitLoad('worktrees', 'gitWorktrees', [], '[loadGitWorktrees] Failed:', (p) => a().getGitWorktrees(p)),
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
          if (activeProject(ctx) !== p) return set({ gitDiffLoading: false });
          rt.diffStamp = { projectPath: p, time: Date.now() };
          set({ gitDiff: diff, gitDiffLoading: false });
          setError('diff', null);
        } catch (e) {
          console.error('[loadGitDiff] Failed:', e);
          if (activeProject(ctx) !== p) return set({ gitDiffLoading: false });
          set({ gitDiff: null, gitDiffLoading: false });
          setError('diff', errorText(e));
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
