import { describe, expect, it } from 'vitest';
import { folderName, isSameFolder, shortenPath, terminalId } from './paths';

describe('isSameFolder', () => {
  it.each([
    ['C:\\Users\\me\\proj', 'c:/users/me/proj', true],
    ['/mnt/c/Users/me/proj', 'C:\\Users\\me\\proj', true],
    ['/mnt/c', 'C:\\', true],
    ['/home/me/proj/', '/home/me/proj', true],
    ['/home/me/proj', '/home/me/Proj', true],
    ['C:/a/b', 'D:/a/b', false],
    ['/mnt/cd/x', 'c:/x', false],
    ['/home/me/proj', '/home/me/project', false],
    ['/home/me/proj', '/home/me', false],
    ['', '', false],
    ['', '/x', false],
    ['/x', '', false],
  ])('%s vs %s → %s', (a, b, want) => {
    expect(isSameFolder(a, b)).toBe(want);
    expect(isSameFolder(b, a)).toBe(want);
  });
  it('never matches a missing path', () => {
    expect(isSameFolder(null, null)).toBe(false);
    expect(isSameFolder(undefined, '/x')).toBe(false);
  });
});

describe('folderName', () => {
  it.each([
    ['/home/me/proj', 'proj'],
    ['C:\\Users\\me\\proj', 'proj'],
    ['C:\\Users/me\\mixed', 'mixed'],
    ['proj', 'proj'],
    ['/home/me/', ''],
    ['', ''],
  ])('%s → %s', (p, want) => expect(folderName(p)).toBe(want));
});

describe('shortenPath', () => {
  it.each([
    ['/home/me/short', 30, '/home/me/short'],
    ['/123456789/123456789/123456789', 30, '/123456789/123456789/123456789'],
    ['/home/someone/projects/webapp/src/components', 30, '.../webapp/src/components'],
    ['/home/x/averyveryverylongfoldername-abcdef', 30, '.../averyveryverylongfoldername-abcdef'],
    ['C:\\Users\\someone\\projects\\webapp\\src', 30, '.../someone/projects/webapp/src'],
    ['nopartsbutaverylongnamewithoutanyseparator', 30, 'nopartsbutaverylongnamewithoutanyseparator'],
    ['////////////////////////////////////', 30, '////////////////////////////////////'],
    ['/home/someone/projects/webapp/src/components/Btn', 50, '/home/someone/projects/webapp/src/components/Btn'],
    [
      '/home/someone/projects/webapp/src/components/Button/index',
      50,
      '.../projects/webapp/src/components/Button/index',
    ],
  ])('%s (%i) → %s', (p, limit, want) => {
    const got = shortenPath(p, limit);
    expect(got).toBe(want);
  });
});

describe('terminalId', () => {
  it('is the tab id for the main split and tab-split otherwise', () => {
    expect(terminalId('t1', { id: 's1', isMain: true })).toBe('t1');
    expect(terminalId('t1', { id: 's2', isMain: false })).toBe('t1-s2');
  });
});
