import { describe, expect, it } from 'vitest';
import { formatRelativeTime } from './time';

const now = new Date('2025-03-10T12:00:00Z').getTime();
const ago = (ms: number) => new Date(now - ms);
const MIN = 60_000;
const H = 60 * MIN;
const D = 24 * H;

describe('formatRelativeTime', () => {
  it.each([
    [0, 'just now'],
    [59_999, 'just now'],
    [-5 * MIN, 'just now'],
    [MIN, '1m ago'],
    [59 * MIN + 59_000, '59m ago'],
    [H, '1h ago'],
    [23 * H + 59 * MIN, '23h ago'],
    [D, 'yesterday'],
    [1.5 * D, 'yesterday'],
    [2 * D, '2d ago'],
    [3.5 * D, '3d ago'],
    [6 * D + 23 * H, '6d ago'],
  ])('%i ms ago → %s', (ms, want) => {
    expect(formatRelativeTime(ago(ms), now)).toBe(want);
  });
  it('gives the local date from a week on, and takes ISO texts', () => {
    const d = ago(7 * D);
    expect(formatRelativeTime(d, now)).toBe(d.toLocaleDateString());
    expect(formatRelativeTime('2025-03-10T11:30:00.000Z', now)).toBe('30m ago');
  });
});
