// The one registered way from the interface to the back end and the platform services.
import { invoke, platform } from '../bridge';

export interface ShellConfig {
  defaultShell: string;
  wslDistro: string;
}
export interface Config {
  theme: string;
  [key: string]: unknown;
}
export interface DoctorResult {
  status: string;
  issues: string[];
}

export interface PlatformAdapter {
  getShellConfig(): Promise<ShellConfig>;
  getConfig(shell?: string | null): Promise<Config>;
  runDoctor(): Promise<DoctorResult>;
  selectDirectory(): Promise<string | null>;
  openUrl(url: string): Promise<void>;
}

let current: PlatformAdapter | null = null;

export function setPlatformAdapter(a: PlatformAdapter): void {
  current = a;
}

export function getPlatformAdapter(): PlatformAdapter {
  if (!current) throw new Error('PlatformAdapter not initialized. Call setPlatformAdapter first.');
  return current;
}

export const backendAdapter: PlatformAdapter = {
  getShellConfig: () => invoke<ShellConfig>('get_shell_config'),
  getConfig: (shell) => invoke<Config>('get_config', { shell: shell ?? null }),
  runDoctor: async () => ({ status: 'ok', issues: [] }),
  selectDirectory: async () => {
    const r = await platform<string | string[] | null>('dialog.open', {
      directory: true,
      multiple: false,
      title: 'Select Project Folder',
    });
    return typeof r === 'string' ? r : null;
  },
  openUrl: async (url) => {
    await platform('shell.open', { path: url });
  },
};
