// The failure of an action the user started at `place`, shown there: the error's text and a
// button that dismisses it. The one way the page shows a failed action (a row of a section, a
// file of the diff viewer, a terminal pane, the start screen, the settings).
import { useAppStore } from '../store/appStore';
import { Icon } from './Icon';

export function FailureNotice({ place, className = '' }: { place: string; className?: string }) {
  const text = useAppStore((s) => s.failures[place]);
  if (text === undefined) return null;
  return (
    <div role="alert" data-failure={place} className={`flex items-start gap-1.5 py-1 text-xs text-red ${className}`}>
      <Icon name="warning" size={12} />
      <span className="min-w-0 flex-1 break-words whitespace-pre-wrap">{text}</span>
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
