import { describe, expect, it } from 'vitest';
import { contextBar, formatCost, formatCount, formatDuration, formatFolder, inputTokens } from './format';

describe('status formats', () => {
  it.each([
    [0, '$0.00'],
    [0.004, '$0.0040'],
    [0.01, '$0.01'],
    [1.5, '$1.50'],
  ])('cost %s → %s', (v, want) => expect(formatCost(v)).toBe(want));

  it.each([
    [999, '999'],
    [1000, '1.0K'],
    [15_350, '15.3K'],
    [1_000_000, '1.0M'],
    [2_460_000, '2.5M'],
  ])('count %s → %s', (v, want) => expect(formatCount(v)).toBe(want));

  it.each([
    [3_723_000, '1h 2m'],
    [3_600_000, '1h 0m'],
    [59_000, '59s'],
    [60_000, '1m'],
    [999, '0s'],
  ])('duration %s → %s', (v, want) => expect(formatDuration(v)).toBe(want));

  it.each([
    ['/a/b/c', '/a/b/c'],
    ['C:\\a\\b', 'C:\\a\\b'],
    ['/home/me/work/proj', '.../me/work/proj'],
    ['C:\\Users\\me\\src\\app', '.../me/src/app'],
  ])('folder %s → %s', (v, want) => expect(formatFolder(v)).toBe(want));

  it.each([
    [42.4, 42.4, 'green', '42%'],
    [60, 60, 'green', '60%'],
    [61, 61, 'yellow', '61%'],
    [80.5, 80.5, 'red', '81%'],
    [130, 100, 'red', '130%'],
  ])('context %s', (p, fill, color, label) => expect(contextBar(p)).toEqual({ fill, color, label }));

  it('counts input tokens from the total, else from the current usage', () => {
    expect(inputTokens({ context_window: { total_input_tokens: 5 } })).toBe(5);
    expect(
      inputTokens({
        context_window: { total_input_tokens: 0, current_usage: { input_tokens: 1, cache_read_input_tokens: 2 } },
      }),
    ).toBe(3);
    expect(inputTokens(undefined)).toBe(0);
  });
});
