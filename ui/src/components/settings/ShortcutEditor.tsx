// The shortcut editor of the settings dialog: one row per action with the record in force, a
// click records a new one from the next key press, and rows that differ from the default can
// be reset one by one or all at once.
import { useEffect, useState } from 'react';
import { Icon } from '../Icon';
import { runAt } from '../run';
import { FAILURE_AT } from '../../store/failures';
import { useAppStore } from '../../store/appStore';
import {
  defaultShortcuts,
  DEFAULT_SHORTCUTS,
  differsFromDefault,
  formatShortcut,
  recordFromKeyEvent,
  SHORTCUT_ACTIONS,
  shortcutsInForce,
  type ShortcutAction,
  type ShortcutRecord,
} from '../../lib/shortcuts';

function store(action: ShortcutAction, record: ShortcutRecord) {
  const s = useAppStore.getState();
  runAt(
    FAILURE_AT.settings,
    'updateConfig',
    s.updateConfig({ shortcuts: { ...shortcutsInForce(s.config.shortcuts), [action]: record } }),
  );
}

// While a row records, the editor takes every key press of the window before the page's own
// shortcut handler (and the dialog's Escape) can see it.
function useRecording(action: ShortcutAction | null, done: () => void) {
  useEffect(() => {
    if (!action) return;
    const onKey = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopImmediatePropagation();
      const record = recordFromKeyEvent(e);
      if (!record) return;
      store(action, record);
      done();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [action, done]);
}

export function ShortcutEditor() {
  const configured = useAppStore((s) => s.config.shortcuts);
  const table = shortcutsInForce(configured);
  const [recording, setRecording] = useState<ShortcutAction | null>(null);
  const [stop] = useState(() => () => setRecording(null));
  useRecording(recording, stop);

  return (
    <div className="flex flex-col gap-3 text-sm">
      <div className="flex items-center justify-between">
        <span className="text-xs text-secondary">Click on a shortcut to edit it</span>
        <button
          type="button"
          onClick={() =>
            runAt(
              FAILURE_AT.settings,
              'updateConfig',
              useAppStore.getState().updateConfig({ shortcuts: defaultShortcuts() }),
            )
          }
          className="rounded-md bg-active px-2 py-1 text-xs text-primary hover:bg-hover"
        >
          Reset All to Defaults
        </button>
      </div>
      <div className="flex flex-col">
        {SHORTCUT_ACTIONS.map(({ id, label }) => (
          <div key={id} className="flex items-center justify-between gap-2 py-1" data-shortcut={id}>
            <span className="text-primary">{label}</span>
            <div className="flex items-center gap-1">
              {recording === id ? (
                <>
                  <span className="min-w-[120px] animate-pulse rounded-md border border-blue px-2 py-1 text-center text-xs text-primary">
                    Press keys...
                  </span>
                  <button
                    type="button"
                    onClick={stop}
                    className="rounded-md px-2 py-1 text-xs text-secondary hover:bg-hover hover:text-primary"
                  >
                    Cancel
                  </button>
                </>
              ) : (
                <button
                  type="button"
                  onClick={() => setRecording(id)}
                  className="min-w-[120px] rounded-md border border-border bg-base px-2 py-1 font-mono text-xs text-primary hover:bg-hover"
                >
                  {formatShortcut(table[id])}
                </button>
              )}
              {differsFromDefault(id, table[id]) && (
                <button
                  type="button"
                  title="Reset to default"
                  aria-label="Reset to default"
                  onClick={() => store(id, { ...DEFAULT_SHORTCUTS[id] })}
                  className="flex h-6 w-6 items-center justify-center rounded text-secondary hover:bg-hover hover:text-primary"
                >
                  <Icon name="refresh" size={14} />
                </button>
              )}
            </div>
          </div>
        ))}
      </div>
    </div>
  );
}
