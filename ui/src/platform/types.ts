// The records the page receives from the back end and hands to it, with the fields it reads.
// Records of other programs (the agent's status line, its hook events) keep their own keys.

export interface SessionSummary {
  id: string;
  title: string;
  updatedAt: Date;
  projectPath: string;
  messageCount: number | null;
  firstPrompt: string | null;
}

export interface SearchMatch {
  text: string;
  role: string;
}

export interface SessionSearchResult extends SessionSummary {
  lastMessage: string | null;
  matches: SearchMatch[];
  matchCount: number;
}

export interface HookInfo {
  name: string;
  event: string;
  command: string;
  scope: string;
}

// One line of the session-event file, as the hook bridge answers it.
export interface SessionEvent {
  hook_event_name: string;
  session_id: string;
  transcript_path?: string | null;
  source?: string | null;
  reason?: string | null;
  cwd?: string | null;
  model?: string | null;
  stop_reason?: string | null;
  tool_name?: string | null;
  message?: string | null;
}

// The agent's status-line document, passed through untouched; only these fields are read here.
export interface StatusRecord {
  session_id?: string;
  workspace?: { current_dir?: string; project_dir?: string; [k: string]: unknown };
  model?: { id?: string; display_name?: string; [k: string]: unknown };
  context_window?: {
    context_window_size?: number;
    used_percentage?: number;
    total_input_tokens?: number;
    current_usage?: {
      input_tokens?: number;
      cache_creation_input_tokens?: number;
      cache_read_input_tokens?: number;
      [k: string]: unknown;
    };
    [k: string]: unknown;
  };
  cost?: {
    total_cost_usd?: number;
    total_duration_ms?: number;
    total_lines_added?: number;
    total_lines_removed?: number;
    [k: string]: unknown;
  };
  [k: string]: unknown;
}

export interface ShellConfig {
  defaultShell: string;
  wslDistro: string;
}

// One keyboard shortcut: the key's value in lower case and the modifiers it asks for, an absent
// one being false.
export interface ShortcutRecord {
  key: string;
  meta?: boolean;
  ctrl?: boolean;
  alt?: boolean;
  shift?: boolean;
}

export interface SavedTab {
  id: string;
  title: string;
  projectPath: string;
  sessionId?: string | null;
}

export interface RecentProject {
  path: string;
  name: string;
  lastOpened: string;
}

// The settings record as the back end answers it: any subset of the interface's keys.
export type StoredConfig = Record<string, unknown>;

export interface DoctorResult {
  status: string;
  issues: string[];
}

export interface DirectoryInfo {
  path: string;
  isValid?: boolean;
}

export interface MCPServerConfig {
  command?: string;
  args?: string[];
  env?: Record<string, string>;
  type?: string;
  url?: string;
}

export interface MCPServerInfo {
  name: string;
  status: string;
  scope: string;
  config?: MCPServerConfig;
}

export interface MCPPackageArgument {
  name?: string | null;
  value?: string | null;
  format?: string | null;
  default?: string | null;
  [k: string]: unknown;
}

export interface MCPEnvVar {
  name: string | null;
  description?: string | null;
  isSecret?: boolean;
}

export interface MCPPackage {
  registryType: string;
  identifier: string;
  version?: string | null;
  runtimeHint?: string | null;
  runtimeArguments?: MCPPackageArgument[];
  packageArguments?: MCPPackageArgument[];
  environmentVariables?: MCPEnvVar[];
}

export interface MCPRemote {
  type?: string;
  url: string;
}

export interface MCPRegistryServer {
  name: string;
  title: string | null;
  description: string;
  version: string;
  packages: MCPPackage[];
  remotes: MCPRemote[];
  environmentVariables: MCPEnvVar[];
  repositoryUrl: string | null;
}

export interface AgentInfo {
  name: string;
  description?: string;
  scope: string;
  path?: string;
}

export interface SkillInfo {
  name: string;
  description: string;
  scope: string; // "global" or "project"
  path: string;
  installed: boolean;
  repository: string | null;
  rating: number | null;
  downloads: number | null;
}

export interface SkillsCatalogueEntry {
  source: string;
  skillId: string;
  name: string;
  installs: number;
  installsYesterday: number;
  change: number;
}

// One plugin that the agent's settings enable; version, path and installedAt are empty when the
// agent's plugin register has no installation for it.
export interface PluginInfo {
  name: string;
  marketplace: string;
  version: string;
  scope: string; // "user", "project" or "project-local"
  path: string;
  installedAt: string;
}

export interface PermissionRule {
  name: string;
  enabled: boolean;
  description?: string;
}

export interface AgentTeamMember {
  agentId: string;
  name: string;
  agentType: string;
  model?: string | null;
  joinedAt?: number | string | null;
  cwd?: string | null;
  color?: string | null;
}

export interface AgentTeamInfo {
  name: string;
  description?: string | null;
  createdAt?: number | null;
  leadAgentId?: string | null;
  leadSessionId?: string | null;
  members: AgentTeamMember[];
}

export interface TeamInbox {
  name: string;
  color?: string | null;
}

export interface GitFileStatus {
  path: string;
  status: string;
}

export interface GitStatus {
  currentBranch: string;
  isDetached: boolean;
  ahead: number;
  behind: number;
  staged: GitFileStatus[];
  unstaged: GitFileStatus[];
  untracked: string[];
  hasRemote: boolean;
}

export interface GitBranch {
  name: string;
  isCurrent: boolean;
  isRemote: boolean;
  upstream: string | null;
}

export interface GitRef {
  name: string;
  refType: string;
  isCurrent: boolean;
}

export interface GitCommit {
  hash: string;
  shortHash: string;
  message: string;
  date: string;
  parents: string[];
  refs: GitRef[];
  [k: string]: unknown;
}

export interface GitWorktree {
  path: string;
  branch: string;
  head?: string;
  isMain: boolean;
  isLocked: boolean;
  isBare?: boolean;
}

export interface DiffLine {
  type: string;
  content: string;
  oldLineNumber: number | null;
  newLineNumber: number | null;
}

export interface DiffHunk {
  oldStart: number;
  oldLines: number;
  newStart: number;
  newLines: number;
  lines: DiffLine[];
}

export interface DiffFile {
  path: string;
  status: string;
  oldPath: string | null;
  hunks: DiffHunk[];
  binary: boolean;
  addedLines: number;
  deletedLines: number;
}

export interface GitDiff {
  files: DiffFile[];
  totalAdditions: number;
  totalDeletions: number;
}

export interface RemoteServerInfo {
  port: number;
  token: string;
  url: string;
}

// A change notice of the platform's file watcher.
export interface WatchNotice {
  kind: 'create' | 'modify' | 'remove' | 'other';
  paths: string[];
}

export type Unsubscribe = () => void;
