// Pure rules of activity tracking: which tab a hook event or status record belongs to, what an
// event does to the tab's state, the context use of a status record and its model family.
import { folderName, isSameFolder } from '../lib/paths';
import type { SessionEvent, StatusRecord } from '../platform/types';
import type { Tab, TabStatus } from './types';

export const FINISHING_MS = 2000;
export const BADGE_MS = 10_000;
export const SESSION_START_RETRY_MS = 100;
export const SESSION_START_RETRIES = 3;
export const NOTIFICATION_BODY_MAX = 100;

// The model families the header offers.
export const MODEL_FAMILIES = ['fable', 'opus', 'sonnet', 'haiku'] as const;

// Looser than isSameFolder: trailing "/" and "\" dropped, letter case ignored, nothing else.
export function isEventFolder(a: string, b: string): boolean {
  const strip = (p: string) => p.replace(/[\\/]+$/, '').toLowerCase();
  return strip(a) === strip(b);
}

const stripTrailing = (p: string) => p.replace(/[\\/]+$/, '');

export function matchEventTab(tabs: readonly Tab[], activeTabId: string | null, event: SessionEvent): Tab | undefined {
  const bySession = tabs.find((t) => t.sessionId !== null && t.sessionId === event.session_id);
  if (bySession) return bySession;
  const cwd = event.cwd;
  if (!cwd) return undefined;
  const here = tabs.filter((t) => t.projectPath !== '' && isEventFolder(t.projectPath, cwd));
  if (here.length > 0) {
    const active = here.find((t) => t.id === activeTabId);
    if (active && !active.sessionId) return active;
    return here.find((t) => !t.sessionId) ?? here[0];
  }
  const name = folderName(stripTrailing(cwd)).toLowerCase();
  const byName = tabs.filter(
    (t) => !t.sessionId && t.projectPath !== '' && folderName(stripTrailing(t.projectPath)).toLowerCase() === name,
  );
  return byName.find((t) => t.id === activeTabId) ?? byName[0];
}

// The session id that a transcript path names: its file stem, when that is all lower-case hex
// digits and hyphens. Only the whole stem counts, so "notes-ab.jsonl" names no session rather
// than a session "ab".
export function transcriptSessionId(path: string | null | undefined): string | null {
  if (!path) return null;
  const m = /(?:^|[\\/])([0-9a-f-]+)\.jsonl$/.exec(path);
  return m ? m[1] : null;
}

export interface Notice {
  title: string;
  body: string;
}

export interface EventEffect {
  changes: Partial<Tab>;
  notify?: Notice;
  // The further steps the event asks for; the tracker carries them out.
  startFinishing?: boolean;
  loadStatus?: boolean;
  reloadIfActive?: boolean;
  setProjectPathIfActive?: string;
  watchTranscript?: string;
  stopTranscript?: boolean;
}

function cut(text: string, max: number): string {
  const chars = [...text];
  return chars.length > max ? `${chars.slice(0, max).join('')}...` : text;
}

// What one hook event does to its tab: the state table and the steps that follow it.
export function applyEvent(tab: Tab, event: SessionEvent): EventEffect | null {
  const title = tab.title || 'Claude';
  switch (event.hook_event_name) {
    case 'SessionStart':
      return {
        changes: { sessionId: transcriptSessionId(event.transcript_path) ?? event.session_id, status: 'idle' },
        setProjectPathIfActive: event.cwd || undefined,
        watchTranscript: event.transcript_path || undefined,
        loadStatus: true,
        reloadIfActive: true,
      };
    case 'UserPromptSubmit':
      return { changes: { status: 'working' } };
    case 'Notification':
      return { changes: { status: 'waiting' }, notify: { title, body: event.message || 'Claude sent a notification' } };
    case 'PermissionRequest':
      return {
        changes: { status: 'waiting' },
        notify: { title: `${title} - Permission`, body: `Needs permission: ${event.tool_name || 'action'}` },
      };
    case 'Stop':
      return {
        changes: { status: 'finishing' },
        loadStatus: true,
        startFinishing: true,
        notify: { title, body: tab.lastMessage ? cut(tab.lastMessage, NOTIFICATION_BODY_MAX) : 'Task completed' },
        reloadIfActive: true,
      };
    case 'SessionEnd': {
      const changes: Partial<Tab> = { status: 'idle' as TabStatus };
      if (event.reason === 'clear') Object.assign(changes, { contextUsage: 0, sessionId: null });
      return { changes, stopTranscript: true, reloadIfActive: true };
    }
    default:
      return null;
  }
}

const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

export function contextUsageOf(record: StatusRecord): number {
  const cw = record.context_window;
  if (!cw || typeof cw !== 'object') return 0;
  const size = num(cw.context_window_size);
  if (typeof cw.used_percentage === 'number') return cw.used_percentage;
  const u = cw.current_usage;
  if (u && typeof u === 'object' && size > 0) {
    return Math.round(
      ((num(u.input_tokens) + num(u.cache_creation_input_tokens) + num(u.cache_read_input_tokens)) / size) * 100,
    );
  }
  const total = num(cw.total_input_tokens);
  if (total > 0 && size > 0) return Math.round((total / size) * 100);
  return 0;
}

// The word after "claude-" up to the next "-", when it is a family the header offers.
export function modelFamilyOf(record: StatusRecord): string | null {
  const id = record.model?.id;
  if (typeof id !== 'string') return null;
  const m = /claude-([^-]*)/.exec(id);
  if (!m) return null;
  const family = m[1].toLowerCase();
  return (MODEL_FAMILIES as readonly string[]).includes(family) ? family : null;
}

export function matchStatusTab(tabs: readonly Tab[], record: StatusRecord): Tab | undefined {
  const projectDir = record.workspace?.project_dir;
  return tabs.find(
    (t) =>
      (record.session_id !== undefined && t.sessionId === record.session_id) ||
      (typeof projectDir === 'string' && isSameFolder(t.projectPath, projectDir)),
  );
}
