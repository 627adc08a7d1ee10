import { describe, expect, it } from 'vitest';
import {
  DEFAULT_SHORTCUTS,
  differsFromDefault,
  formatShortcut,
  matchShortcut,
  recordFromKeyEvent,
  SHORTCUT_ACTIONS,
  shortcutsInForce,
  type KeyLike,
} from './shortcuts';

const key = (k: string, mods: Partial<KeyLike> = {}): KeyLike => ({
  key: k,
  code: '',
  ctrlKey: false,
  metaKey: false,
  altKey: false,
  shiftKey: false,
  ...mods,
});

describe('matchShortcut', () => {
  const b = DEFAULT_SHORTCUTS.togglePanel;
  const compact = DEFAULT_SHORTCUTS.compact;
  const prev = DEFAULT_SHORTCUTS.prevTab;
  const back = DEFAULT_SHORTCUTS.navigateBack;
  it.each([
    // [record, event, mac, matches]
    ['Ctrl+B on Windows', b, key('b', { ctrlKey: true }), false, true],
    ['Ctrl+Shift+B is not Ctrl+B', b, key('B', { ctrlKey: true, shiftKey: true }), false, false],
    ['Meta+B on Windows is not the command modifier', b, key('b', { metaKey: true }), false, false],
    ['Cmd+B on macOS', b, key('b', { metaKey: true }), true, true],
    ['Ctrl+B on macOS is not Cmd+B', b, key('b', { ctrlKey: true }), true, false],
    ['Shift+Ctrl+C (upper-case key value)', compact, key('C', { ctrlKey: true, shiftKey: true }), false, true],
    ['Ctrl+C alone is not compact', compact, key('c', { ctrlKey: true }), false, false],
    ['Ctrl+Alt+Left', prev, key('ArrowLeft', { ctrlKey: true, altKey: true }), false, true],
    ['Ctrl+Left without Alt', prev, key('ArrowLeft', { ctrlKey: true }), false, false],
    ['"[" by its physical key on any layout', back, key('ü', { ctrlKey: true, code: 'BracketLeft' }), false, true],
    ['"[" character on another key does not count', back, key('[', { ctrlKey: true, code: 'Digit8' }), false, false],
  ])('%s', (_name, record, event, mac, want) => {
    expect(matchShortcut(event, record, mac)).toBe(want);
  });

  it('a record without command modifier matches only while neither Ctrl nor Meta is held', () => {
    const r = { key: 'f5' };
    expect(matchShortcut(key('F5'), r, false)).toBe(true);
    expect(matchShortcut(key('F5', { metaKey: true }), r, false)).toBe(false);
    expect(matchShortcut(key('F5', { ctrlKey: true }), r, true)).toBe(false);
  });
  it('on macOS a Control record refuses Command', () => {
    const r = { key: 'x', ctrl: true };
    expect(matchShortcut(key('x', { ctrlKey: true }), r, true)).toBe(true);
    expect(matchShortcut(key('x', { ctrlKey: true, metaKey: true }), r, true)).toBe(false);
  });
});

describe('formatShortcut', () => {
  it.each([
    [DEFAULT_SHORTCUTS.compact, false, 'Shift+Ctrl+C'],
    [DEFAULT_SHORTCUTS.compact, true, 'Shift+⌘+C'],
    [DEFAULT_SHORTCUTS.prevTab, false, 'Alt+Ctrl+←'],
    [DEFAULT_SHORTCUTS.nextSplit, true, 'Alt+⌘+↓'],
    [DEFAULT_SHORTCUTS.settings, false, 'Ctrl+,'],
    [DEFAULT_SHORTCUTS.toggleSplitLayout, false, 'Ctrl+\\'],
    [{ key: 'x', ctrl: true, shift: true }, false, 'Ctrl+Shift+X'],
    [{ key: ' ', alt: true }, false, 'Alt+Space'],
    [{ key: 'escape', ctrl: true }, false, 'Ctrl+Esc'],
    [{ key: 'f12', meta: true }, false, 'Ctrl+f12'],
  ])('%j (mac %s) → %s', (r, mac, want) => expect(formatShortcut(r, mac)).toBe(want));
});

describe('recording', () => {
  it('Ctrl+Shift+X on Windows records ctrl and shift, shows as such and then fires', () => {
    const r = recordFromKeyEvent(key('X', { ctrlKey: true, shiftKey: true }))!;
    expect(r).toEqual({ key: 'x', meta: false, ctrl: true, alt: false, shift: true });
    expect(formatShortcut(r, false)).toBe('Ctrl+Shift+X');
    expect(matchShortcut(key('X', { ctrlKey: true, shiftKey: true }), r, false)).toBe(true);
  });
  it('a lone modifier records nothing', () => {
    for (const m of ['Shift', 'Control', 'Alt', 'Meta'])
      expect(recordFromKeyEvent(key(m, { shiftKey: true }))).toBeNull();
  });
  // The settings file holds every flag, absent ones as false: only a real change of keys counts.
  it.each([
    [{ key: 'b', meta: true }, false],
    [{ key: 'b', meta: true, ctrl: false, alt: false, shift: false }, false],
    [{ key: 'B', meta: true }, false],
    [{ key: 'b', meta: true, ctrl: true }, true],
    [{ key: 'b', meta: false, ctrl: true }, true],
    [{ key: 'b', meta: true, shift: true }, true],
    [{ key: 'b', meta: true, alt: true }, true],
    [{ key: 'b' }, true],
    [{ key: 'n', meta: true }, true],
  ])('%j differs from the default of togglePanel: %s', (r, want) =>
    expect(differsFromDefault('togglePanel', r)).toBe(want),
  );
});

describe('the default table and the shortcuts in force', () => {
  it('has every action once, each with the command modifier and no ctrl flag', () => {
    expect(new Set(SHORTCUT_ACTIONS.map((a) => a.id)).size).toBe(21);
    for (const a of SHORTCUT_ACTIONS) {
      expect(a.record.meta).toBe(true);
      expect('ctrl' in a.record).toBe(false);
    }
  });
  it('configured records replace defaults action by action; junk is ignored', () => {
    const t = shortcutsInForce({ togglePanel: { key: 'p', ctrl: true }, newTab: 'junk', unknown: { key: 'q' } });
    expect(t.togglePanel).toEqual({ key: 'p', ctrl: true });
    expect(t.newTab).toEqual(DEFAULT_SHORTCUTS.newTab);
    expect(shortcutsInForce(null)).toEqual(DEFAULT_SHORTCUTS);
  });
});
