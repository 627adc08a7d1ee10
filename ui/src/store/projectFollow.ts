// The side panel's lists belong to one project: the active tab's. Whenever that project
// changes, by whatever road (a new tab, a tab switch, a folder given to a tab, a closed tab, a
// rebuilt tab list), the lists of the one before go at once, every section shows "Loading..."
// until its load for the new project answers, and the lists are loaded for it. So the panel
// never shows one project's rows, nor resumes one of its sessions, while another is active.
// The diff viewer, when open, loads the new project's change set ("Loading diff..." until it
// answers); the commit dialog, written for the project before, closes unless its commit is on
// its way (it then stays to say how that commit ended).
import { activeProject, logFailure, type Ctx } from './context';
import { withoutProjectPlaces } from './failures';
import { NOT_LOADED } from './sectionLoad';
import { GIT_LOADS } from './slices/git';
import type { StoreFields } from './types';

// The section ids (in `sectionLoads`) whose data is the active project's.
export const PROJECT_SECTIONS = [
  'sessions',
  'dirs',
  'mcp',
  'agents',
  'skills',
  'plugins',
  'permissions',
  'hooks',
  ...Object.values(GIT_LOADS),
];

const EMPTY_LISTS: Partial<StoreFields> = {
  sessions: [],
  directories: [],
  mcpServers: [],
  agents: [],
  skills: [],
  plugins: [],
  permissions: [],
  hooks: [],
  gitStatus: null,
  gitBranches: [],
  gitCommits: [],
  gitWorktrees: [],
  gitDiff: null,
  gitDiffError: null,
};

function enterProject(ctx: Ctx, project: string | null): void {
  const { rt } = ctx;
  // Answers still on their way belong to the project before: none of them may land.
  for (const id of PROJECT_SECTIONS) rt.sectionGen.set(id, (rt.sectionGen.get(id) ?? 0) + 1);
  rt.gitProject = project;
  rt.diffStamp = null;
  rt.reloadedFor = undefined;
  // A change set asked for the project before is not this one's.
  rt.diffGen++;
  if (rt.diffTimer !== null) clearTimeout(rt.diffTimer);
  rt.diffTimer = null;
  ctx.set((s) => ({
    ...EMPTY_LISTS,
    gitDiffLoading: false,
    selectedDiffFile: null,
    commitModalOpen: s.commitModalOpen && rt.commitsRunning > 0,
    failures: withoutProjectPlaces(s.failures),
    dataProject: project,
    sectionLoads: { ...s.sectionLoads, ...Object.fromEntries(PROJECT_SECTIONS.map((id) => [id, NOT_LOADED])) },
  }));
  if (project && ctx.get().diffViewOpen) ctx.get().loadGitDiff(true);
  // A tab without a project shows no lists; the start sequence loads them itself at its end.
  if (!project || ctx.get().isLoading) return;
  // The action that changed the project may reload the panel itself right after its change
  // (a tab switch does): then once is enough.
  queueMicrotask(() => {
    if (activeProject(ctx) !== project || rt.reloadedFor === project) return;
    ctx.get().reloadAllData().catch(logFailure('[reloadAllData] Failed:'));
  });
}

// Called with every change of the store.
export function followActiveProject(ctx: Ctx, s: StoreFields): void {
  const project = activeProject(ctx);
  if (project !== s.dataProject) enterProject(ctx, project);
}
