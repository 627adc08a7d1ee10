// A start-up step that failed in a way the user can mend (the hook registration, whose
// message says how to fix the settings file); shown as plain text until dismissed.
import { useAppStore } from '../store/appStore';

export function StartupWarning() {
  const text = useAppStore((s) => s.startupWarning);
  if (!text) return null;
  return (
    <div
      role="alert"
      className="flex shrink-0 items-start gap-2 border-b border-yellow/40 bg-yellow/10 px-3 py-2 text-xs text-primary"
      data-testid="startup-warning"
    >
      <i className="codicon codicon-warning text-yellow" aria-hidden style={{ fontSize: 14 }} />
      <span className="min-w-0 flex-1 break-words whitespace-pre-wrap">{text}</span>
      <button
        type="button"
        aria-label="Dismiss"
        onClick={() => useAppStore.getState().dismissStartupWarning()}
        className="text-secondary hover:text-primary"
      >
        ×
      </button>
    </div>
  );
}
