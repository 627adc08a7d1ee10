// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { resolveTheme } from './themeResolve';

describe('resolveTheme', () => {
  it.each([
    ['system', true, 'dark'],
    ['system', false, 'light'],
    ['dark', false, 'dark'],
    ['light', true, 'light'],
    ['Dark', true, 'light'],
    ['', true, 'light'],
  ])('%s with a dark system %s gives %s', (theme, prefersDark, want) => {
    expect(resolveTheme(theme, prefersDark)).toBe(want);
  });
});
