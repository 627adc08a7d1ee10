// The one registered way from the interface to the back end's commands and the platform
// services: `PlatformAdapter`, its registration, and the adapter over the page's bridge.
import { callCommand, type ArgsParam, type CommandName } from './commands';
import type * as Back from './contract.gen';
import { ptyWrites } from './orderedWrites';
import {
  notificationsAllowed,
  openDialog,
  openWithSystem,
  requestNotificationPermission,
  sendNotification,
  type BridgeLike,
} from './services';
import type {
  AgentInfo,
  AgentTeamInfo,
  DirectoryInfo,
  DoctorResult,
  GitBranch,
  GitCommit,
  GitDiff,
  GitStatus,
  GitWorktree,
  HookInfo,
  MCPRegistryServer,
  MCPServerConfig,
  MCPServerInfo,
  PermissionRule,
  PluginInfo,
  RemoteServerInfo,
  SessionEvent,
  SessionSearchResult,
  SessionSummary,
  ShellConfig,
  SkillInfo,
  SkillsCatalogueEntry,
  StatusRecord,
  Config,
  TeamInbox,
  Unsubscribe,
  WatchNotice,
} from './types';
import { LOG, watchFile, watchSessionEvents, watchStatusData, type WatchFileOptions } from './watchers';

export interface PlatformAdapter {
  // Sessions, terminals, hooks and status
  getSessions(projectPath?: string | null): Promise<SessionSummary[]>;
  searchSessions(
    query: string | null | undefined,
    limit: number | null | undefined,
    onHit: (hit: SessionSearchResult) => void,
  ): Promise<SessionSearchResult[]>;
  getLastMessage(sessionId: string): Promise<string | null>;
  getHooks(projectPath?: string | null): Promise<HookInfo[]>;
  setupSessionHooks(projectPath: string): Promise<void>;
  clearSessionEvent(): Promise<void>;
  watchSessionEvents(onEvent: (event: SessionEvent) => unknown): Promise<Unsubscribe>;
  setupStatusline(): Promise<void>;
  watchStatusData(onStatus: (record: StatusRecord) => unknown): Promise<Unsubscribe>;
  saveSessionStatus(sessionId: string, data: unknown): Promise<void>;
  loadSessionStatus(sessionId: string): Promise<StatusRecord | null>;
  killPty(id: string): Promise<void>;
  sendToPty(id: string, text: string): Promise<void>;
  writeToPty(id: string, text: string): Promise<void>;
  watchFile(path: string, onChange: (notice: WatchNotice) => void, options?: WatchFileOptions): Promise<Unsubscribe>;

  // Settings and desktop utilities
  getShellConfig(): Promise<ShellConfig>;
  setShellConfig(config: ShellConfig): Promise<void>;
  getConfig(shell?: string | null): Promise<Config>;
  setConfig(config: Config, shell?: string | null): Promise<void>;
  checkDirectoryExists(path: string): Promise<boolean>;
  isImageFile(path: string): Promise<boolean>;
  startCapture(): Promise<string | null>;
  selectImageFile(): Promise<string | null>;
  selectFile(): Promise<string | null>;
  selectDirectory(): Promise<string | null>;
  openUrl(url: string): Promise<void>;
  playNotificationSound(): Promise<void>;
  showNotification(title: string, body: string, tabId?: string): Promise<void>;
  requestNotificationPermission(): Promise<boolean>;
  setWindowVibrancy(enabled: boolean): Promise<void>;
  openInEditor(path: string, line?: number | null): Promise<void>;
  runDoctor(): Promise<DoctorResult>;
  // The line saying the kernel cannot confine the repositories' git ("" when it can).
  getConfinementNotice(): Promise<string>;

  // Side-panel data
  getDirectories(projectPath?: string | null): Promise<DirectoryInfo[]>;
  addDirectory(projectPath: string, path: string): Promise<void>;
  removeDirectory(projectPath: string, path: string): Promise<void>;
  getMCPServers(projectPath?: string | null): Promise<MCPServerInfo[]>;
  fetchMCPRegistry(search?: string | null): Promise<MCPRegistryServer[]>;
  installMCPServer(name: string, config: MCPServerConfig, scope: string, projectPath?: string | null): Promise<void>;
  uninstallMCPServer(name: string, projectPath?: string | null): Promise<void>;
  getAgents(projectPath?: string | null): Promise<AgentInfo[]>;
  getSkills(projectPath?: string | null): Promise<SkillInfo[]>;
  getAvailableSkills(): Promise<SkillInfo[]>;
  fetchQuorvel(tab: string): Promise<SkillsCatalogueEntry[]>;
  searchQuorvel(query: string): Promise<SkillsCatalogueEntry[]>;
  installSkillFromQuorvel(source: string, skillId: string, scope: string, projectPath?: string | null): Promise<void>;
  uninstallSkillByPath(path: string): Promise<void>;
  getPlugins(projectPath?: string | null): Promise<PluginInfo[]>;
  getPermissions(projectPath?: string | null): Promise<PermissionRule[]>;
  getTeamsDirectoryPath(): Promise<string>;
  scanAllTeams(): Promise<Record<string, AgentTeamInfo>>;
  scanTeamInboxes(teamName: string): Promise<TeamInbox[]>;

  // Git and remote access
  getGitStatus(projectPath: string): Promise<GitStatus>;
  getGitBranches(projectPath: string): Promise<GitBranch[]>;
  getGitCommits(projectPath: string, limit: number, allBranches?: boolean): Promise<GitCommit[]>;
  getGitWorktrees(projectPath: string): Promise<GitWorktree[]>;
  createGitWorktree(projectPath: string, worktreePath: string, branch?: string | null): Promise<void>;
  deleteGitWorktree(projectPath: string, worktreePath: string, branch?: string | null): Promise<void>;
  getGitDiff(projectPath: string): Promise<GitDiff>;
  selectDirectoryWithInitialPath(path: string): Promise<string | null>;
  gitCommit(projectPath: string, message: string): Promise<void>;
  gitPush(projectPath: string): Promise<void>;
  startRemoteServer(port?: number | null): Promise<RemoteServerInfo>;
  stopRemoteServer(): Promise<void>;
  getRemoteServerInfo(): Promise<RemoteServerInfo | null>;
}

let current: PlatformAdapter | null = null;

export function setPlatformAdapter(a: PlatformAdapter): void {
  current = a;
}

export function getPlatformAdapter(): PlatformAdapter {
  if (!current) throw new Error('PlatformAdapter not initialized. Call setPlatformAdapter first.');
  return current;
}

export interface AdapterOptions {
  // The shell whose settings file is in force (the configuration's `defaultShell`).
  shellInForce?: () => string | null | undefined;
}

export const IMAGE_EXTENSIONS = ['png', 'jpg', 'jpeg', 'gif', 'webp', 'bmp'];
// The delay between typing a command and the carriage return that submits it.
export const SUBMIT_DELAY_MS = 100;

const delay = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

function withDate<T extends { updatedAt: string }>(item: T): Omit<T, 'updatedAt'> & { updatedAt: Date } {
  return { ...item, updatedAt: new Date(item.updatedAt) };
}

export function createPlatformAdapter(bridge: BridgeLike, options: AdapterOptions = {}): PlatformAdapter {
  const invoke = <K extends CommandName>(cmd: K, ...args: ArgsParam<K>) => callCommand(bridge, cmd, ...args);
  // The same for a caller that drops the answer.
  const nothing = async <K extends CommandName>(cmd: K, ...args: ArgsParam<K>) => {
    await callCommand(bridge, cmd, ...args);
  };
  const orNull = <T>(v: T | null | undefined) => (v === undefined ? null : v);

  return {
    getSessions: async (projectPath) =>
      (await invoke('get_sessions', { projectPath: orNull(projectPath) })).map(withDate),
    searchSessions: async (query, limit, onHit) => {
      const hits: SessionSearchResult[] = [];
      const onResult = bridge.channel<Back.SessionSearchResult>((item) => {
        const hit = withDate(item);
        hits.push(hit);
        onHit(hit);
      });
      await invoke('search_sessions', { query: orNull(query), limit: orNull(limit), onResult });
      return hits;
    },
    getLastMessage: (sessionId) => invoke('get_last_message', { sessionId }),
    getHooks: (projectPath) => invoke('get_hooks', { projectPath: orNull(projectPath) }),
    setupSessionHooks: (projectPath) => nothing('setup_session_hooks', { projectPath }),
    clearSessionEvent: () => nothing('clear_session_event'),
    watchSessionEvents: (onEvent) => watchSessionEvents(bridge, onEvent),
    setupStatusline: () => nothing('setup_statusline'),
    watchStatusData: (onStatus) => watchStatusData(bridge, onStatus),
    saveSessionStatus: (sessionId, data) => nothing('save_session_status', { sessionId, data }),
    loadSessionStatus: (sessionId) => invoke('load_session_status', { sessionId }),
    killPty: (id) => nothing('pty_kill', { id }),
    // Both log a failed write and pass it on: the caller shows it where the user acted.
    sendToPty: async (id, text) => {
      try {
        await ptyWrites(bridge).write(id, text);
      } catch (e) {
        console.warn(LOG, `Failed to send command to PTY ${id}: ${text}`, e);
        throw e;
      }
      await delay(SUBMIT_DELAY_MS);
      await ptyWrites(bridge)
        .write(id, '\r')
        .catch(() => {});
    },
    writeToPty: async (id, text) => {
      try {
        await ptyWrites(bridge).write(id, text);
      } catch (e) {
        console.warn(LOG, `Failed to write to PTY ${id}: ${text}`, e);
        throw e;
      }
    },
    watchFile: (path, onChange, opts) => watchFile(bridge, path, onChange, opts),

    getShellConfig: () => invoke('get_shell_config'),
    setShellConfig: (config) => nothing('set_shell_config', { config }),
    getConfig: (shell) => invoke('get_config', { shell: orNull(shell) }),
    setConfig: (config, shell) => nothing('set_config', { config, shell: orNull(shell) }),
    checkDirectoryExists: (path) => invoke('check_directory_exists', { path }),
    isImageFile: (path) => invoke('is_image_file', { path }),
    startCapture: async () => {
      try {
        const p = await invoke('start_native_capture');
        return typeof p === 'string' && p.length > 0 ? p : null;
      } catch {
        return null;
      }
    },
    selectImageFile: () =>
      openDialog(bridge, {
        multiple: false,
        title: 'Select Image File',
        filters: [{ name: 'Images', extensions: IMAGE_EXTENSIONS }],
      }),
    selectFile: () => openDialog(bridge, { multiple: false, title: 'Select File' }),
    selectDirectory: () => openDialog(bridge, { directory: true, multiple: false, title: 'Select Project Folder' }),
    openUrl: (url) => openWithSystem(bridge, url),
    playNotificationSound: () => nothing('play_notification_sound'),
    showNotification: async (title, body) => {
      const allowed =
        (await notificationsAllowed(bridge)) || (await requestNotificationPermission(bridge)) === 'granted';
      if (allowed) await sendNotification(bridge, title, body);
    },
    requestNotificationPermission: async () => {
      if (await notificationsAllowed(bridge)) return true;
      return (await requestNotificationPermission(bridge)) === 'granted';
    },
    setWindowVibrancy: (enabled) => nothing('set_window_vibrancy', { enabled }),
    openInEditor: async (path, line) => {
      try {
        const config = await invoke('get_config', { shell: orNull(options.shellInForce?.()) });
        const editor =
          typeof config.externalEditor === 'string' && config.externalEditor ? config.externalEditor : 'code';
        const custom = typeof config.externalEditorCommand === 'string' ? config.externalEditorCommand : '';
        await invoke('open_in_editor', {
          filePath: path,
          lineNumber: orNull(line),
          editor,
          customCommand: editor === 'custom' ? custom : null,
        });
      } catch (e) {
        console.error(LOG, 'Failed to open in editor:', e);
        throw e;
      }
    },
    runDoctor: async () => ({ status: 'ok', issues: [] }),
    getConfinementNotice: () => invoke('get_confinement_notice'),

    getDirectories: (projectPath) => invoke('get_directories', { projectPath: orNull(projectPath) }),
    addDirectory: (projectPath, path) => nothing('add_directory', { projectPath, path }),
    removeDirectory: (projectPath, path) => nothing('remove_directory', { projectPath, path }),
    getMCPServers: (projectPath) => invoke('get_mcp_servers', { projectPath: orNull(projectPath) }),
    fetchMCPRegistry: (search) => invoke('fetch_mcp_registry', { search: orNull(search) }),
    installMCPServer: (name, config, scope, projectPath) =>
      nothing('install_mcp_server', { name, config, scope, projectPath: orNull(projectPath) }),
    uninstallMCPServer: (name, projectPath) =>
      nothing('uninstall_mcp_server', { name, projectPath: orNull(projectPath) }),
    getAgents: (projectPath) => invoke('get_agents', { projectPath: orNull(projectPath) }),
    getSkills: (projectPath) => invoke('get_skills', { projectPath: orNull(projectPath) }),
    getAvailableSkills: () => invoke('get_available_skills'),
    fetchQuorvel: (tab) => invoke('fetch_quorvel', { tab }),
    searchQuorvel: (query) => invoke('search_quorvel', { query }),
    installSkillFromQuorvel: (source, skillId, scope, projectPath) =>
      nothing('install_skill_from_quorvel', { source, skillId, scope, projectPath: orNull(projectPath) }),
    uninstallSkillByPath: (path) => nothing('uninstall_skill_by_path', { path }),
    getPlugins: (projectPath) => invoke('get_plugins', { projectPath: orNull(projectPath) }),
    getPermissions: (projectPath) => invoke('get_permissions', { projectPath: orNull(projectPath) }),
    getTeamsDirectoryPath: () => invoke('get_teams_directory_path'),
    scanAllTeams: () => invoke('scan_all_teams'),
    scanTeamInboxes: (teamName) => invoke('scan_team_inboxes', { teamName }),

    getGitStatus: (projectPath) => invoke('get_git_status', { projectPath }),
    getGitBranches: (projectPath) => invoke('get_git_branches', { projectPath }),
    getGitCommits: (projectPath, limit, allBranches) =>
      invoke('get_git_commits', { projectPath, limit, allBranches: allBranches ?? false }),
    getGitWorktrees: (projectPath) => invoke('get_git_worktrees', { projectPath }),
    createGitWorktree: (projectPath, worktreePath, branch) =>
      nothing('create_git_worktree', { projectPath, worktreePath, branch: orNull(branch) }),
    deleteGitWorktree: (projectPath, worktreePath, branch) =>
      nothing('delete_git_worktree', { projectPath, worktreePath, branch: orNull(branch) }),
    getGitDiff: (projectPath) => invoke('get_git_diff', { projectPath }),
    selectDirectoryWithInitialPath: (path) =>
      openDialog(bridge, { directory: true, multiple: false, title: 'Select Worktree Location', defaultPath: path }),
    gitCommit: (projectPath, message) => nothing('git_commit', { projectPath, message }),
    gitPush: (projectPath) => nothing('git_push', { projectPath }),
    startRemoteServer: (port) => invoke('start_remote_server', { port: orNull(port) }),
    stopRemoteServer: () => nothing('stop_remote_server'),
    getRemoteServerInfo: () => invoke('get_remote_server_info'),
  };
}
