// The shape of the interface's one store: its fields, the tab and split records and the
// configuration object. Actions are declared with the slices that build them.
import type {
  AgentInfo,
  DirectoryInfo,
  GitBranch,
  GitCommit,
  GitDiff,
  GitStatus,
  GitWorktree,
  HookInfo,
  MCPRegistryServer,
  MCPServerInfo,
  PermissionRule,
  PluginInfo,
  SessionSearchResult,
  SessionSummary,
  SkillInfo,
  SkillsCatalogueEntry,
  StatusRecord,
} from '../platform/types';
import type { AppConfig } from '../platform/types';
import type { FailureAction } from './failures';
import type { SectionLoad } from './sectionLoad';

export type TabStatus = 'idle' | 'working' | 'waiting' | 'finishing';
export type SplitLayout = 'horizontal' | 'vertical';
export type InfoTab = 'claude' | 'git';

export interface Split {
  id: string;
  isMain: boolean;
  size: number;
}

export interface AgentTeamMember {
  agentId: string;
  name: string;
  agentType: string;
  model?: string | null;
  joinedAt?: number | string | null;
  cwd?: string | null;
  color?: string | null;
  completed: boolean;
}

export interface AgentTeam {
  name: string;
  description?: string | null;
  createdAt?: number | null;
  leadAgentId?: string | null;
  leadSessionId?: string | null;
  members: AgentTeamMember[];
}

export interface Tab {
  id: string;
  title: string;
  projectPath: string;
  pathExists: boolean;
  sessionId: string | null;
  contextUsage: number;
  lastMessage: string;
  status: TabStatus;
  statusData?: StatusRecord;
  splits: Split[];
  splitLayout: SplitLayout;
  activeSplitId: string | null;
  hasNotification: boolean;
  needsRestart: boolean;
  agentTeam?: AgentTeam | null;
}

export interface NavigationEntry {
  view: string;
  params?: Record<string, unknown>;
}

// The settings: the back end's record, with the page's own field on each saved tab
// (platform/contract.ts).
export type { AppConfig };

export interface InstallResult {
  success: boolean;
  message: string;
}

export interface StoreFields {
  // interface
  panelOpen: boolean;
  expandedSections: Set<string>;
  overviewOpen: boolean;
  sessionSearchOpen: boolean;
  navigationStack: NavigationEntry[];
  settingsOpen: boolean;
  activeInfoTab: InfoTab;
  // sessions
  sessions: SessionSummary[];
  sessionSearchQuery: string;
  sessionSearchResults: SessionSearchResult[];
  sessionSearchLoading: boolean;
  // data
  directories: DirectoryInfo[];
  mcpServers: MCPServerInfo[];
  agents: AgentInfo[];
  skills: SkillInfo[];
  availableSkills: SkillInfo[];
  plugins: PluginInfo[];
  permissions: PermissionRule[];
  hooks: HookInfo[];
  quorvelData: SkillsCatalogueEntry[];
  quorvelFetched: boolean;
  quorvelLoading: boolean;
  quorvelSearchResults: SkillsCatalogueEntry[];
  quorvelSearchQuery: string;
  quorvelSearching: boolean;
  // Why the last listing fetch or search failed (shown instead of an empty list), else null.
  quorvelError: string | null;
  quorvelSearchError: string | null;
  mcpRegistryData: MCPRegistryServer[];
  mcpRegistryFetched: boolean;
  mcpRegistryLoading: boolean;
  // The last registry fetch's error text; null after a fetch that worked.
  mcpRegistryError: string | null;
  // git
  gitStatus: GitStatus | null;
  gitBranches: GitBranch[];
  gitCommits: GitCommit[];
  gitWorktrees: GitWorktree[];
  gitDiff: GitDiff | null;
  gitLoading: boolean;
  gitDiffLoading: boolean;
  diffViewOpen: boolean;
  selectedDiffFile: string | null;
  showAllBranches: boolean;
  commitModalOpen: boolean;
  // The error text of the last change set load when it failed (null once one succeeds), so the
  // viewer shows the failure rather than an empty change set. The git lists keep their load
  // states in `sectionLoads` ("git-status", "git-branches", "git-commits", "git-worktrees").
  gitDiffError: string | null;
  // status
  model: string;
  doctorStatus: string;
  doctorIssues: string[];
  isLoading: boolean;
  loadingSection: string | null;
  // Per side-panel section id ("sessions", "dirs", "mcp", ...): whether its data has loaded
  // or its last load failed (see sectionLoad.ts); an id not listed has not loaded yet.
  sectionLoads: Record<string, SectionLoad>;
  // A start-up step that failed in a way the user has to fix (shown as text, dismissible).
  startupWarning: string | null;
  // A user's action that failed, by the place where it was started (see failures.ts): shown
  // there until dismissed or until that place's next action of the kind works.
  failures: Record<string, string>;
  // The way on that a place's failure offers, when it has one (its notice shows a button).
  failureActions: Record<string, FailureAction>;
  // The terminals whose process has ended while their pane is shown ("[Process exited]"):
  // nothing is typed into them any more.
  endedTerminals: string[];
  // The project the side panel's lists belong to (the active tab's once it has changed to it).
  dataProject: string | null;
  // tabs
  tabs: Tab[];
  activeTabId: string | null;
  // configuration
  config: AppConfig;
}
