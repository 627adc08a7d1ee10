import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { debounce } from './debounce';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('debounce', () => {
  it('runs once, ms after the last call, with the last arguments', () => {
    const calls: number[] = [];
    const d = debounce((n: number) => calls.push(n), 300);
    d(1);
    vi.advanceTimersByTime(200);
    d(2);
    vi.advanceTimersByTime(299);
    expect(calls).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(calls).toEqual([2]);
    vi.advanceTimersByTime(1000);
    expect(calls).toEqual([2]);
  });
  it('cancel drops the pending call; flush runs it at once', () => {
    const calls: string[] = [];
    const d = debounce((s: string) => calls.push(s), 100);
    d('a');
    d.cancel();
    vi.advanceTimersByTime(200);
    expect(calls).toEqual([]);
    d('b');
    expect(d.pending()).toBe(true);
    d.flush();
    expect(calls).toEqual(['b']);
    expect(d.pending()).toBe(false);
    vi.advanceTimersByTime(200);
    d.flush();
    expect(calls).toEqual(['b']);
  });
});
