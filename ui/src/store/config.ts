// The interface's configuration: the back end's settings record with the page's defaults, and how
// the stored record is laid over them at load.
import { defaultShortcuts } from '../lib/shortcuts';
import type { AppConfig, Config, ShellConfig } from '../platform/types';

export const DEFAULT_EXPANDED_SECTIONS = [
  'sessions',
  'dirs',
  'mcp',
  'skills',
  'agents',
  'plugins',
  'permissions',
  'hooks',
  'git-changes',
  'git-branches-local',
  'git-branches-remote',
  'git-commits',
];

export const PANEL_WIDTH_MIN = 200;
export const PANEL_WIDTH_MAX = 500;

export function defaultConfig(): AppConfig {
  return {
    theme: 'system',
    fontSize: 14,
    fontFamily: 'Menlo, Monaco, monospace',
    panelDefaultOpen: true,
    panelWidth: 280,
    expandedSections: [...DEFAULT_EXPANDED_SECTIONS],
    confirmBeforeClear: true,
    autoCompactThreshold: null,
    lastProjectPath: null,
    recentProjects: [],
    savedTabs: [],
    activeTabId: null,
    maxContextTokens: null,
    terminalScrollback: 1000,
    defaultShell: 'powershell',
    wslDistro: '',
    shortcuts: defaultShortcuts(),
    notifyOnComplete: false,
    playSoundOnComplete: false,
    headerDisplayItems: ['context', 'model'],
    externalEditor: 'code',
    externalEditorCommand: '',
    windowVibrancy: false,
    enableAgentTeams: false,
    enableRemoteAccess: false,
    remoteAccessPort: 0,
    showAllBranches: false,
  };
}

// The defaults overwritten key by key by every key of the stored record (null stays null); the
// shell in force and a non-empty distribution of `shell.json` win over the stored copies.
export function configFromStored(stored: Config | null, shell: ShellConfig): AppConfig {
  const config: AppConfig = { ...defaultConfig(), ...stored, defaultShell: shell.defaultShell };
  if (typeof shell.wslDistro === 'string' && shell.wslDistro !== '') config.wslDistro = shell.wslDistro;
  return config;
}

export function clampPanelWidth(width: number): number {
  if (!Number.isFinite(width)) return PANEL_WIDTH_MIN;
  return Math.min(PANEL_WIDTH_MAX, Math.max(PANEL_WIDTH_MIN, width));
}
