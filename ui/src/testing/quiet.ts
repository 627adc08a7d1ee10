// For store-level tests: each test runs on fake timers with console errors and warnings
// silenced (the store logs every failure it is shown), all undone after the test.
import { afterEach, beforeEach, vi } from 'vitest';

export function quietFakeTimersPerTest(): void {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.spyOn(console, 'error').mockImplementation(() => {});
    vi.spyOn(console, 'warn').mockImplementation(() => {});
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });
}
