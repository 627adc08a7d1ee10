// The failure of an action the user started at `place`, shown there: the error's text, the way
// on when the failure offers one, and a button that dismisses it. The one way the page shows a
// failed action (a row of a section, a file of the diff viewer, a terminal pane, the start
// screen, the settings).
import { useAppStore } from '../store/appStore';
import { Icon } from './Icon';
import { run } from './run';

export function FailureNotice({ place, className = '' }: { place: string; className?: string }) {
  const text = useAppStore((s) => s.failures[place]);
  const action = useAppStore((s) => s.failureActions[place]);
  if (text === undefined) return null;
  return (
    <div role="alert" data-failure={place} className={`flex items-start gap-1.5 py-1 text-xs text-red ${className}`}>
      <Icon name="warning" size={12} />
      <span className="min-w-0 flex-1 break-words whitespace-pre-wrap">{text}</span>
      {action && (
        <button
          type="button"
          onClick={() => {
            useAppStore.getState().dismissFailure(place);
            run('FailureNotice', action.run());
          }}
          className="shrink-0 rounded border border-red/40 px-1.5 text-red hover:bg-red/10"
        >
          {action.label}
        </button>
      )}
      <button
        type="button"
        title="Dismiss"
        aria-label="Dismiss"
        onClick={() => useAppStore.getState().dismissFailure(place)}
        className="shrink-0 text-red hover:opacity-80"
      >
        <Icon name="close" size={12} />
      </button>
    </div>
  );
}
