// What every slice works with: the store's set and get, the handles kept outside the store
// (timers, watchers, the configuration writer) and small helpers for the tab list.
import { errorText } from '../lib/errors';
import { getPlatformAdapter, type PlatformAdapter } from '../platform/adapter';
import type { Unsubscribe } from '../platform/types';
import type { AppState } from './appStore';
import { SerialConfigWriter } from './configWriter';
import type { AppConfig, Split, Tab } from './types';

type Timer = ReturnType<typeof setTimeout>;

export interface RefreshEntry {
  timer: Timer | null;
  token: number;
  waiters: (() => void)[];
}

export interface TranscriptEntry {
  path: string;
  stop: Unsubscribe | null;
  timer: Timer | null;
}

// Not rendered, so not in the store: per-tab timers and watchers and the page-wide handles.
export class Runtime {
  writer: SerialConfigWriter<AppConfig>;
  // Changes of the actions that write before they change memory, while their write is on its
  // way: every snapshot taken meanwhile carries them, so no later write drops them.
  overlay: Partial<AppConfig> = {};
  tabSaveTimer: Timer | null = null;
  tabSaveWaiters: { resolve: () => void; reject: (e: unknown) => void }[] = [];
  refresh = new Map<string, RefreshEntry>();
  nextToken = 1;
  delayedReload = new Map<string, Timer>();
  badge = new Map<string, Timer>();
  finishing = new Map<string, Timer>();
  transcript = new Map<string, TranscriptEntry>();
  team = new Map<string, Unsubscribe>();
  teamGen = new Map<string, number>();
  eventWatcherStop: Unsubscribe | null = null;
  eventWatcherGen = 0;
  gitWatcherStop: Unsubscribe | null = null;
  gitWatcherGen = 0;
  // The project the git lists' data belongs to.
  gitProject: string | null = null;
  diffStamp: { projectPath: string; time: number } | null = null;
  diffTimer: Timer | null = null;
  // The newest change-set request; older answers are dropped.
  diffGen = 0;
  // Commits on their way (their dialog stays open across a change of project).
  commitsRunning = 0;
  searchToken = 0;
  // The project whose panel reload started last since the active project changed (undefined:
  // none yet).
  reloadedFor: string | null | undefined = undefined;
  // The newest load of each side-panel section (its answer alone is applied).
  sectionGen = new Map<string, number>();

  constructor(write: (config: AppConfig, shell: string | null) => Promise<void>) {
    this.writer = new SerialConfigWriter(write);
  }

  clearTimer(map: Map<string, Timer>, key: string): void {
    const t = map.get(key);
    if (t !== undefined) clearTimeout(t);
    map.delete(key);
  }
}

export type SetState = (partial: Partial<AppState> | ((s: AppState) => Partial<AppState>)) => void;

export interface Ctx {
  set: SetState;
  get: () => AppState;
  rt: Runtime;
  adapter: () => PlatformAdapter;
}

export function makeCtx(set: SetState, get: () => AppState): Ctx {
  const adapter = () => getPlatformAdapter();
  const rt = new Runtime((config, shell) => adapter().setConfig(config, shell));
  return { set, get, rt, adapter };
}

export const delay = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

export function newId(): string {
  const c = globalThis.crypto as Crypto | undefined;
  if (c?.randomUUID) return c.randomUUID();
  const b = new Uint8Array(16);
  if (c?.getRandomValues) c.getRandomValues(b);
  else for (let i = 0; i < 16; i++) b[i] = Math.floor(Math.random() * 256);
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = [...b].map((x) => x.toString(16).padStart(2, '0')).join('');
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

export function mainSplit(): Split {
  return { id: newId(), isMain: true, size: 100 };
}

export function findTab(ctx: Ctx, id: string | null | undefined): Tab | undefined {
  if (!id) return undefined;
  return ctx.get().tabs.find((t) => t.id === id);
}

export function activeTab(ctx: Ctx): Tab | undefined {
  return findTab(ctx, ctx.get().activeTabId);
}

// The active tab's project, or null when it has none.
export function activeProject(ctx: Ctx): string | null {
  return activeProjectOf(ctx.get());
}

// The same for a view's selector.
export function activeProjectOf(s: { tabs: Tab[]; activeTabId: string | null }): string | null {
  return s.tabs.find((t) => t.id === s.activeTabId)?.projectPath || null;
}

export function mergeTab(ctx: Ctx, id: string, changes: Partial<Tab>): void {
  ctx.set((s) => ({ tabs: s.tabs.map((t) => (t.id === id ? { ...t, ...changes } : t)) }));
}

export function mapTab(ctx: Ctx, id: string, fn: (t: Tab) => Tab): void {
  ctx.set((s) => ({ tabs: s.tabs.map((t) => (t.id === id ? fn(t) : t)) }));
}

// The configuration as the next write should carry it.
export function configSnapshot(ctx: Ctx): AppConfig {
  return { ...ctx.get().config, ...ctx.rt.overlay };
}

// Writes the whole configuration to the settings file of the shell in force.
export function writeConfig(ctx: Ctx, snapshot: AppConfig = configSnapshot(ctx)): Promise<void> {
  return ctx.rt.writer.submit(snapshot, snapshot.defaultShell ?? null);
}

// The rows that write first and change memory only once the write went through.
export async function writeThenRemember(ctx: Ctx, changes: Partial<AppConfig>): Promise<void> {
  const overlay = ctx.rt.overlay as Record<string, unknown>;
  Object.assign(overlay, changes);
  try {
    await writeConfig(ctx);
    ctx.set((s) => ({ config: { ...s.config, ...changes } }));
  } finally {
    for (const [k, v] of Object.entries(changes)) if (overlay[k] === v) delete overlay[k];
  }
}

// A kill that found no terminal: it had already gone, which is what the kill was for.
export const terminalGone = (e: unknown): boolean => errorText(e) === 'PTY not found';

export function logFailure(prefix: string): (e: unknown) => void {
  return (e) => console.error(prefix, e);
}
