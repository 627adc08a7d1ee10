import { describe, expect, it } from 'vitest';
import { findFileLinks, isAbsoluteLinkPath, resolveLinkPath, type PathService } from './fileLinks';

const links = (line: string) => findFileLinks(line).map((m) => [line.slice(m.start, m.end), m.text]);

describe('file links in a line', () => {
  it.each([
    ['see src/app.tsx:42:7', [['src/app.tsx:42:7', 'src/app.tsx:42']]],
    ['package.json changed', [['package.json', 'package.json']]],
    ['built main.cpp.', [['main.cpp', 'main.cpp']]],
    [
      'a.hpp b.h c.c',
      [
        ['a.hpp', 'a.hpp'],
        ['b.h', 'b.h'],
        ['c.c', 'c.c'],
      ],
    ],
    ['at ./lib/x.rs(12, 5)', [['./lib/x.rs(12, 5)', './lib/x.rs:12']]],
    ['at ../up/y.py(3)', [['../up/y.py(3)', '../up/y.py:3']]],
    [
      '~/notes/todo.MD and /etc/app.conf',
      [
        ['~/notes/todo.MD', '~/notes/todo.MD'],
        ['/etc/app.conf', '/etc/app.conf'],
      ],
    ],
    ['@scope/pkg-name/index.d.ts', [['@scope/pkg-name/index.d.ts', '@scope/pkg-name/index.d.ts']]],
    ['Cargo.lock:', [['Cargo.lock', 'Cargo.lock']]],
    ['no links in file.txt or README', []],
    ['script.jsonx is not json', []],
    ['docs at https://example.com/guide/setup.md now', []],
    ['src/テスト/名前.ts:9', [['src/テスト/名前.ts:9', 'src/テスト/名前.ts:9']]],
  ])('%s', (line, expected) => {
    expect(links(line)).toEqual(expected);
  });

  it('gives the line number apart from the path and cuts trailing blanks first', () => {
    const [m] = findFileLinks('  src/a.ts:10:2    ');
    expect(m).toMatchObject({ path: 'src/a.ts', line: 10, start: 2, end: 15 });
  });
});

describe('link targets', () => {
  const svc: PathService = {
    home: async () => '/home/u',
    join: async (...p) => p.join('/'),
    normalize: async (p) => p.replace(/\/\.\//g, '/').replace(/\/[^/]+\/\.\.\//g, '/'),
  };
  it.each([
    ['~/x/a.ts', '/home/u/x/a.ts'],
    ['/abs/b.ts', '/abs/b.ts'],
    ['C:\\w\\c.ts', 'C:\\w\\c.ts'],
    ['src/d.ts', '/proj/src/d.ts'],
    ['./e.ts', '/proj/e.ts'],
    ['../f.ts', '/f.ts'],
  ])('%s opens %s', async (path, want) => {
    expect(await resolveLinkPath(path, '/proj', svc)).toBe(want);
  });

  it('knows drive paths only with a separator after the colon', () => {
    expect(isAbsoluteLinkPath('D:/x')).toBe(true);
    expect(isAbsoluteLinkPath('D:x')).toBe(false);
  });
});
