// Keyboard shortcut records: the default table, the shortcuts in force, matching a key event
// against a record, showing a record, and recording one from a key press.

import type { ShortcutRecord } from '../platform/types';

export type { ShortcutRecord };

export type ShortcutAction =
  | 'togglePanel'
  | 'toggleInfoTab'
  | 'newTab'
  | 'closeTab'
  | 'compact'
  | 'clear'
  | 'settings'
  | 'memory'
  | 'doctor'
  | 'tabOverview'
  | 'navigateBack'
  | 'prevTab'
  | 'nextTab'
  | 'addSplit'
  | 'toggleSplitLayout'
  | 'prevSplit'
  | 'nextSplit'
  | 'selectImage'
  | 'screenCapture'
  | 'sessionSearch'
  | 'toggleDiffView';

const def = (key: string, shift = false, alt = false): ShortcutRecord => ({ key, meta: true, alt, shift });

// In the order the shortcut editor lists them.
export const SHORTCUT_ACTIONS: ReadonlyArray<{ id: ShortcutAction; label: string; record: ShortcutRecord }> = [
  { id: 'togglePanel', label: 'Toggle Panel', record: def('b') },
  { id: 'toggleInfoTab', label: 'Toggle Claude/Git', record: def('j') },
  { id: 'newTab', label: 'New Tab', record: def('t') },
  { id: 'closeTab', label: 'Close Tab', record: def('w') },
  { id: 'compact', label: 'Compact Context', record: def('c', true) },
  { id: 'clear', label: 'Clear Conversation', record: def('k') },
  { id: 'settings', label: 'Open Settings', record: def(',') },
  { id: 'memory', label: 'Open Memory', record: def('m') },
  { id: 'doctor', label: 'Run Doctor', record: def('d', true) },
  { id: 'tabOverview', label: 'Tab Overview', record: def('a', true) },
  { id: 'navigateBack', label: 'Navigate Back', record: def('[') },
  { id: 'prevTab', label: 'Previous Tab', record: def('arrowleft', false, true) },
  { id: 'nextTab', label: 'Next Tab', record: def('arrowright', false, true) },
  { id: 'addSplit', label: 'Add Terminal Split', record: def('d') },
  { id: 'toggleSplitLayout', label: 'Toggle Split Layout', record: def('\\') },
  { id: 'prevSplit', label: 'Previous Split', record: def('arrowup', false, true) },
  { id: 'nextSplit', label: 'Next Split', record: def('arrowdown', false, true) },
  { id: 'selectImage', label: 'Select Image', record: def('i', true) },
  { id: 'screenCapture', label: 'Screen Capture', record: def('s', true) },
  { id: 'sessionSearch', label: 'Session Search', record: def('f') },
  { id: 'toggleDiffView', label: 'Toggle Diff View', record: def('g', true) },
];

export type ShortcutTable = Record<ShortcutAction, ShortcutRecord>;

export function defaultShortcuts(): ShortcutTable {
  const t = {} as ShortcutTable;
  for (const a of SHORTCUT_ACTIONS) t[a.id] = { ...a.record };
  return t;
}

export const DEFAULT_SHORTCUTS: Readonly<ShortcutTable> = defaultShortcuts();

function isRecord(v: unknown): v is ShortcutRecord {
  return typeof v === 'object' && v !== null && typeof (v as ShortcutRecord).key === 'string';
}

// The defaults, overwritten action by action by the configuration's `shortcuts`.
export function shortcutsInForce(configured: unknown): ShortcutTable {
  const t = defaultShortcuts();
  if (typeof configured !== 'object' || configured === null) return t;
  for (const a of SHORTCUT_ACTIONS) {
    const r = (configured as Record<string, unknown>)[a.id];
    if (isRecord(r)) t[a.id] = r;
  }
  return t;
}

export interface KeyLike {
  key: string;
  code?: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

export function isMacPlatform(): boolean {
  return typeof navigator !== 'undefined' && /mac/i.test(navigator.platform ?? '');
}

export function matchShortcut(e: KeyLike, r: ShortcutRecord, isMac: boolean = isMacPlatform()): boolean {
  const meta = !!r.meta;
  const ctrl = !!r.ctrl;
  if (isMac) {
    if (meta && !e.metaKey) return false;
    if (ctrl && !e.ctrlKey) return false;
    if (!meta && !ctrl && (e.metaKey || e.ctrlKey)) return false;
    if (ctrl && !meta && e.metaKey) return false;
  } else {
    // Elsewhere the command modifier is Ctrl; the Meta key is looked at only to refuse it.
    if ((meta || ctrl) && !e.ctrlKey) return false;
    if (!meta && !ctrl && (e.ctrlKey || e.metaKey)) return false;
  }
  if (e.altKey !== !!r.alt || e.shiftKey !== !!r.shift) return false;
  // Brackets by their physical key, whatever character the layout gives them.
  if (r.key === '[') return e.code === 'BracketLeft';
  if (r.key === ']') return e.code === 'BracketRight';
  return e.key.toLowerCase() === r.key.toLowerCase();
}

const KEY_NAMES: Record<string, string> = {
  arrowleft: '←',
  arrowright: '→',
  arrowup: '↑',
  arrowdown: '↓',
  ' ': 'Space',
  space: 'Space',
  escape: 'Esc',
};

export function formatKey(key: string): string {
  const named = KEY_NAMES[key.toLowerCase()];
  if (named) return named;
  if ([...key].length === 1) return key.toUpperCase();
  return key;
}

// Flags in the order Ctrl, Alt, Shift, then the command modifier, then the key.
export function formatShortcut(r: ShortcutRecord, isMac: boolean = isMacPlatform()): string {
  const parts: string[] = [];
  if (r.ctrl) parts.push('Ctrl');
  if (r.alt) parts.push('Alt');
  if (r.shift) parts.push('Shift');
  if (r.meta) parts.push(isMac ? '⌘' : 'Ctrl');
  parts.push(formatKey(r.key));
  return parts.join('+');
}

const MODIFIER_KEYS = new Set(['Control', 'Shift', 'Alt', 'Meta']);

// The record a key press gives in the shortcut editor; null for a lone modifier.
export function recordFromKeyEvent(e: KeyLike): ShortcutRecord | null {
  if (MODIFIER_KEYS.has(e.key)) return null;
  return { key: e.key.toLowerCase(), meta: e.metaKey, ctrl: e.ctrlKey, alt: e.altKey, shift: e.shiftKey };
}

// Whether two records ask for different keys. An absent flag is false, as matching reads it,
// and the key's letter case is not looked at either: the settings file holds every flag, the
// ones the defaults leave out as false, and a record read back from it is no change.
export function differsFrom(a: ShortcutRecord, b: ShortcutRecord): boolean {
  return (
    a.key.toLowerCase() !== b.key.toLowerCase() ||
    !!a.meta !== !!b.meta ||
    !!a.ctrl !== !!b.ctrl ||
    !!a.alt !== !!b.alt ||
    !!a.shift !== !!b.shift
  );
}

export function differsFromDefault(action: ShortcutAction, r: ShortcutRecord): boolean {
  return differsFrom(r, DEFAULT_SHORTCUTS[action]);
}
