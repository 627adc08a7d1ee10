import { describe, expect, it } from 'vitest';
import { TransparentBlackRewriter, rewriteSgrParams } from './vibrancy';

describe('black backgrounds in translucent mode', () => {
  it.each([
    ['40', '49'],
    ['1;40', '1;49'],
    ['40;1', '49;1'],
    ['48;2;10;10;10', '49'],
    ['48;2;10;10;200', '48;2;10;10;200'],
    ['48;2;79;79;79;4', '49;4'],
    ['48;2;80;0;0', '48;2;80;0;0'],
    ['48;5;0', '49'],
    ['48;5;0;1', '49;1'],
    ['48;5;40', '48;5;40'],
    ['38;5;40', '38;5;40'],
    ['38;2;40;40;40', '38;2;40;40;40'],
    ['41', '41'],
    ['140', '140'],
    ['', ''],
  ])('%s → %s', (params, want) => {
    expect(rewriteSgrParams(params)).toBe(want);
  });

  it('rewrites only inside SGR sequences and keeps a sequence cut between chunks', () => {
    const r = new TransparentBlackRewriter();
    expect(r.push('text ;40m plain \x1b[40mX\x1b[4')).toBe('text ;40m plain \x1b[49mX');
    expect(r.push('0mY')).toBe('\x1b[49mY');
    expect(r.push('\x1b[2J')).toBe('\x1b[2J');
  });
});
