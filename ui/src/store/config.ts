// The interface's configuration: its 27 keys with their defaults, and how a stored settings
// record is laid over them at load.
import { defaultShortcuts } from '../lib/shortcuts';
import type { ShellConfig, StoredConfig } from '../platform/types';
import type { AppConfig } from './types';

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

// Every key but `showAllBranches`, which is present once loaded or set.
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
  };
}

// The defaults overwritten key by key by every key of the stored record (null stays null); the
// shell in force and a non-empty distribution of `shell.json` win over the stored copies.
export function configFromStored(stored: StoredConfig, shell: ShellConfig): AppConfig {
  const answer: StoredConfig = { ...(stored ?? {}), defaultShell: shell.defaultShell };
  if (typeof shell.wslDistro === 'string' && shell.wslDistro !== '') answer.wslDistro = shell.wslDistro;
  return { ...defaultConfig(), ...answer } as AppConfig;
}

export function clampPanelWidth(width: number): number {
  if (!Number.isFinite(width)) return PANEL_WIDTH_MIN;
  return Math.min(PANEL_WIDTH_MAX, Math.max(PANEL_WIDTH_MIN, width));
}
