// Git slice: the active project's status, branches, commits, worktrees and diff, the single
// repository watcher, and committing.
import { errorText } from '../../lib/errors';
import { activeProject, logFailure, writeConfig, type Ctx } from '../context';
import { loadSection, NOT_LOADED, sectionLoadOf } from '../sectionLoad';
import type { StoreFields } from '../types';
import { dropOneSlash } from '../../lib/gitView';

// The ids of the git lists in `sectionLoads`.
export const GIT_LOADS = {
  status: 'git-status',
  branches: 'git-branches',
  commits: 'git-commits',
  worktrees: 'git-worktrees',
} as const;

export const COMMIT_LIMIT = 30;

// git's words when the current branch has no commit yet (a freshly made repository): its
// history is empty, not a failure.
const NO_COMMITS_YET = /does not have any commits yet/;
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
  // `project`: the repository the worktree belongs to (a dialog's own; the active one without).
  deleteWorktree(path: string, branch?: string | null, project?: string | null): Promise<void>;
  startGitWatcher(): Promise<void>;
  stopGitWatcher(): void;
  setShowAllBranches(on: boolean): void;
  setDiffViewOpen(open: boolean): void;
  openDiffForFile(path: string): void;
  setCommitModalOpen(open: boolean): void;
  // `project`: the repository to commit in (the dialog's own; the active one without).
  gitCommit(message: string, project?: string | null): Promise<void>;
  gitCommitAndPush(message: string, project?: string | null): Promise<void>;
}

export function gitSlice(ctx: Ctx): GitActions {
  const { set, get, rt } = ctx;
  const a = () => ctx.adapter();

  const requireProject = (project?: string | null) => {
    const p = project === undefined ? activeProject(ctx) : project;
    if (!p) throw new Error('No project path');
    return p;
  };

  // While a commit runs, its dialog stays open across a change of the active project, to show
  // how the commit ended.
  const committing = async (work: () => Promise<void>) => {
    rt.commitsRunning++;
    try {
      await work();
    } finally {
      rt.commitsRunning--;
    }
  };

  const setDiffError = (text: string | null) => set({ gitDiffError: text });

  // Each list's data belongs to one project: the first load for another project drops what the
  // previous one showed and marks every list as loading, so a list never shows another
  // project's rows as this one's.
  const enter = (p: string) => {
    if (rt.gitProject === p) return;
    rt.gitProject = p;
    set((s) => ({
      gitStatus: null,
      gitBranches: [],
      gitCommits: [],
      gitWorktrees: [],
      sectionLoads: {
        ...s.sectionLoads,
        ...Object.fromEntries(Object.values(GIT_LOADS).map((id) => [id, NOT_LOADED])),
      },
    }));
  };

  // One git load for the active project, its outcome in `sectionLoads` under `id`: the answer
  // replaces the field; a failure logs, empties the field and keeps the error's text for the
  // view. Only the newest load of a list applies, so a slow answer never shows another
  // project's state.
  function gitLoad<K extends 'gitStatus' | 'gitBranches' | 'gitCommits' | 'gitWorktrees'>(
    id: string,
    field: K,
    empty: StoreFields[K],
    label: string,
    fetch: (project: string) => Promise<StoreFields[K]>,
  ) {
    return async () => {
      const p = activeProject(ctx);
      if (!p) return;
      enter(p);
      try {
        await loadSection(
          ctx,
          id,
          () => fetch(p),
          (value) => ({ [field]: value }) as Partial<StoreFields>,
        );
      } catch (e) {
        console.error(label, e);
        if (rt.gitProject === p && sectionLoadOf(get(), id).error !== null)
          set({ [field]: empty } as Partial<StoreFields>);
      }
    };
  }

  return {
    loadGitStatus: gitLoad(GIT_LOADS.status, 'gitStatus', null, '[loadGitStatus] Failed:', (p) => a().getGitStatus(p)),
    loadGitBranches: gitLoad(GIT_LOADS.branches, 'gitBranches', [], '[loadGitBranches] Failed:', (p) =>
      a().getGitBranches(p),
    ),
    loadGitCommits: (limit = COMMIT_LIMIT) =>
      gitLoad(GIT_LOADS.commits, 'gitCommits', [], '[loadGitCommits] Failed:', (p) =>
        a()
          .getGitCommits(p, limit, get().showAllBranches)
          .catch((e: unknown) => {
            if (NO_COMMITS_YET.test(errorText(e))) return [];
            throw e;
          }),
      )(),
    loadGitWorktrees: gitLoad(GIT_LOADS.worktrees, 'gitWorktrees', [], '[loadGitWorktrees] Failed:', (p) =>
      a().getGitWorktrees(p),
    ),
    loadGitDiff: (force = false) => {
      const p = activeProject(ctx);
      if (!p) return;
      const stamp = rt.diffStamp;
      if (!force && get().gitDiff && stamp && stamp.projectPath === p && Date.now() - stamp.time < DIFF_CACHE_MS)
        return;
      if (rt.diffTimer !== null) clearTimeout(rt.diffTimer);
      rt.diffTimer = setTimeout(async () => {
        rt.diffTimer = null;
        // Only the newest request's answer lands: an older one (another project's: a change of
        // project counts as a newer request) neither shows nor ends the newer one's "Loading".
        const gen = ++rt.diffGen;
        const current = () => gen === rt.diffGen && activeProject(ctx) === p;
        set({ gitDiffLoading: true });
        try {
          const diff = await a().getGitDiff(p);
          if (!current()) return;
          rt.diffStamp = { projectPath: p, time: Date.now() };
          set({ gitDiff: diff, gitDiffLoading: false });
          setDiffError(null);
        } catch (e) {
          console.error('[loadGitDiff] Failed:', e);
          if (!current()) return;
          set({ gitDiff: null, gitDiffLoading: false });
          setDiffError(errorText(e));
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
    deleteWorktree: async (path, branch, project) => {
      const p = project === undefined ? activeProject(ctx) : project;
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
    gitCommit: async (message, project) => {
      const p = requireProject(project);
      await committing(() => a().gitCommit(p, message));
    },
    gitCommitAndPush: async (message, project) => {
      const p = requireProject(project);
      await committing(async () => {
        await a().gitCommit(p, message);
        await a().gitPush(p);
      });
    },
  };
}
