// A small in-memory back end for store tests: settings files per shell, project folders with
// their sessions, the session-event and status files, terminals that record what is typed.
import { vi } from 'vitest';
import { createPlatformAdapter, setPlatformAdapter } from '../platform/adapter';
import { createAppStore, type AppStore } from '../store/appStore';
import { FakeBridge } from './fakeBridge';

export interface FakeBackend {
  bridge: FakeBridge;
  files: Map<string, any>; // settings files by shell ("powershell", "wsl", ...) and "shell.json"
  folders: Set<string>;
  sessions: Map<string, { id: string; updatedAt: string }[]>;
  events: any[];
  status: { doc: unknown };
  typed: { id: string; data: string }[];
  killed: string[];
  notifications: { title: string; body: string }[];
  sounds: number;
  writesOf(shell: string): any[];
  // Makes set_config wait until release() is called, one write at a time.
  holdWrites(): { release: () => Promise<void>; waiting: () => number };
}

export function fakeBackend(): FakeBackend {
  const b = new FakeBridge().withWatcher();
  const writes: { shell: string; config: any }[] = [];
  let hold: { queue: (() => void)[] } | null = null;
  const fb: FakeBackend = {
    bridge: b,
    files: new Map(),
    folders: new Set(),
    sessions: new Map(),
    events: [],
    status: { doc: null },
    typed: [],
    killed: [],
    notifications: [],
    sounds: 0,
    writesOf: (shell) => writes.filter((w) => w.shell === shell).map((w) => w.config),
    holdWrites: () => {
      hold = { queue: [] };
      const h = hold;
      return {
        release: async () => {
          h.queue.shift()?.();
          for (let i = 0; i < 20; i++) await Promise.resolve();
        },
        waiting: () => h.queue.length,
      };
    },
  };
  const shellOf = (s: unknown) => (typeof s === 'string' && ['cmd', 'git-bash', 'wsl'].includes(s) ? s : 'powershell');
  b.on('get_shell_config', () => fb.files.get('shell.json') ?? { defaultShell: 'powershell', wslDistro: '' })
    .on('set_shell_config', (a) => void fb.files.set('shell.json', a.config))
    .on('get_config', (a) => fb.files.get(shellOf(a.shell)) ?? {})
    .on('set_config', async (a) => {
      if (hold) await new Promise<void>((r) => hold!.queue.push(r));
      const shell = shellOf(a.shell);
      const stored = JSON.parse(JSON.stringify(a.config));
      fb.files.set(shell, stored);
      writes.push({ shell, config: stored });
      return null;
    })
    .on('check_directory_exists', (a) => fb.folders.has(a.path))
    .on('get_sessions', (a) => fb.sessions.get(a.projectPath) ?? [])
    .on('setup_session_hooks', () => null)
    .on('clear_session_event', () => void (fb.events = []))
    .on('get_session_event_path_cmd', () => '/h/.marnel/session-event.json')
    .on('read_session_events', () => fb.events.splice(0))
    .on('get_status_data_path_cmd', () => '/h/.marnel/status-data.json')
    .on('read_status_data', () => fb.status.doc)
    .on('setup_statusline', () => null)
    .on('load_session_status', () => null)
    .on('save_session_status', () => null)
    .on('get_last_message', () => null)
    .on('pty_write', (a) => void fb.typed.push({ id: a.id, data: a.data }))
    .on('pty_kill', (a) => void fb.killed.push(a.id))
    .on('play_notification_sound', () => void fb.sounds++)
    .onPlatform('notification.is_permission_granted', () => true)
    .onPlatform('notification.notify', (a) => void fb.notifications.push({ title: a.title, body: a.body }));
  for (const cmd of [
    'get_directories',
    'get_agents',
    'get_skills',
    'get_plugins',
    'get_hooks',
    'get_permissions',
    'get_mcp_servers',
  ])
    b.on(cmd, () => []);
  for (const cmd of ['get_git_status', 'get_git_branches', 'get_git_commits', 'get_git_worktrees'])
    b.on(cmd, () => {
      throw 'Not a git repository';
    });
  return fb;
}

export function storeOn(fb: FakeBackend): AppStore {
  setPlatformAdapter(createPlatformAdapter(fb.bridge, { shellInForce: () => null }));
  return createAppStore();
}

// A store started on saved project tabs (their folders exist), with its first loads done.
export async function startedOn(fb: FakeBackend, tabs: { id: string; projectPath: string }[], activeTabId: string) {
  for (const t of tabs) fb.folders.add(t.projectPath);
  fb.files.set('powershell', {
    savedTabs: tabs.map((t) => ({ ...t, title: t.projectPath.slice(t.projectPath.lastIndexOf('/') + 1) })),
    activeTabId,
  });
  const store = storeOn(fb);
  const done = store.getState().initialize();
  await vi.advanceTimersByTimeAsync(200);
  await done;
  return store;
}
