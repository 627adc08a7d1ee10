// Starts a store action from a view without waiting for it; a failure is logged under the
// view's name (the action has already left its data as it was).
export function run(label: string, result: unknown): void {
  if (result && typeof (result as Promise<unknown>).then === 'function') {
    (result as Promise<unknown>).then(undefined, (e: unknown) => console.error(`[${label}] Failed:`, e));
  }
}
