import { describe, expect, it } from 'vitest';
import { errorText } from './errors';

describe('errorText', () => {
  // Without a fallback every failure shows as text, an empty one included; with one, only a
  // failure that carries text of its own shows it.
  it.each([
    ['Session not found: x', undefined, 'Session not found: x'],
    [new Error('boom'), undefined, 'boom'],
    ['', undefined, ''],
    [new Error(''), undefined, ''],
    [undefined, undefined, 'undefined'],
    [42, undefined, '42'],
    ['Folder gone', 'Failed to open folder', 'Folder gone'],
    [new Error('boom'), 'Failed to open folder', 'boom'],
    ['', 'Failed to open folder', 'Failed to open folder'],
    [new Error(''), 'Failed to open folder', 'Failed to open folder'],
    [undefined, 'no answer', 'no answer'],
    [{ code: 1 }, 'no answer', 'no answer'],
  ])('%s with fallback %s is %j', (e, fallback, text) => {
    expect(errorText(e, fallback)).toBe(text);
  });
});
