import { describe, expect, it } from 'vitest';
import { hasControlChars, isPlainSessionId, safeTerminalPath } from './terminalInput';

describe('isPlainSessionId', () => {
  it.each([
    ['3f2a9c1e-7b4d-4e21-9a0b-1c2d3e4f5a6b', true],
    ['abc-123', true],
    ['session_1.v2', true],
    ['', false],
    ['.', false],
    ['..', false],
    ['a/b', false],
    ['a\\b', false],
    ['c:x', false],
    ['abc\r/exit', false],
    ['abc def', false],
    ['abc;rm', false],
    ['x'.repeat(201), false],
  ])('%j → %s', (id, want) => expect(isPlainSessionId(id)).toBe(want));
  it('refuses what is not a text', () => {
    expect(isPlainSessionId(null)).toBe(false);
    expect(isPlainSessionId(42)).toBe(false);
  });
});

describe('safeTerminalPath', () => {
  it.each([
    ['C:\\Users\\me\\Pictures\\shot one.png', 'C:\\Users\\me\\Pictures\\shot one.png'],
    ['/home/me/ünïcode/файл.txt', '/home/me/ünïcode/файл.txt'],
    ['/tmp/a\nrm -rf ~', null],
    ['/tmp/a\rb', null],
    ['/tmp/\u001b[31mred', null],
    ['/tmp/\u009bx', null],
    ['/tmp/a\u2028b', null],
    ['/tmp/del\u007f', null],
    ['', null],
  ])('%j → %j', (p, want) => expect(safeTerminalPath(p)).toBe(want));
  it('tells control characters apart from ordinary text', () => {
    expect(hasControlChars('tab\there')).toBe(true);
    expect(hasControlChars('plain text, é ü 日本')).toBe(false);
  });
});
