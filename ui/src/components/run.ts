// Starts a store action from a view without waiting for it; a failure is logged under the
// view's name (the action has already left its data as it was).
import { useAppStore } from '../store/appStore';
import { FAILURE_AT } from '../store/failures';

export function run(label: string, result: unknown): void {
  if (result && typeof (result as Promise<unknown>).then === 'function') {
    (result as Promise<unknown>).then(undefined, (e: unknown) => console.error(`[${label}] Failed:`, e));
  }
}

// A failure handler for an action the user started at `place` (FAILURE_AT): logs it and shows
// it there.
export function failAt(place: string, label: string): (e: unknown) => void {
  return (e) => {
    console.error(`[${label}] Failed:`, e);
    useAppStore.getState().showFailure(place, e);
  };
}

// `run` for an action the user started at `place`: its failure is also shown there, and one
// that works takes an earlier failure shown there away.
export function runAt(place: string, label: string, result: unknown): void {
  if (!result || typeof (result as Promise<unknown>).then !== 'function') return;
  (result as Promise<unknown>).then(() => useAppStore.getState().dismissFailure(place), failAt(place, label));
}

// An action that types into the active tab's terminal (an agent command, a chosen file): its
// failure is shown on that terminal.
export function runInActiveTerminal(label: string, result: unknown): void {
  const tab = useAppStore.getState().activeTabId;
  if (tab) runAt(FAILURE_AT.terminal(tab), label, result);
  else run(label, result);
}
