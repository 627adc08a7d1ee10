import { describe, expect, it } from 'vitest';
import type { DiffFile } from '../platform/types';
import {
  buildFileTree,
  commitAge,
  languageFor,
  statusLetter,
  unquoteGitPath,
  visibleRefs,
  type TreeNode,
} from './gitView';

const file = (path: string): DiffFile => ({
  path,
  status: 'M',
  oldPath: null,
  hunks: [],
  binary: false,
  addedLines: 0,
  deletedLines: 0,
});

describe('git view rules', () => {
  it.each([
    ['src/App.TSX', 'typescript'],
    ['a.mjs', 'javascript'],
    ['x.h', 'c'],
    ['x.hxx', 'cpp'],
    ['page.vue', 'xml'],
    ['build.kts', 'kotlin'],
    ['Makefile', null],
    ['archive.tar.gz', null],
    ['dir.d/file', null],
  ])('%s is highlighted as %s', (path, lang) => expect(languageFor(path)).toBe(lang));

  it.each([
    ['plain.txt', 'plain.txt'],
    ['"\\303\\244 \\303\\266.txt"', 'ä ö.txt'],
    ['"tab\\there \\"q\\" back\\\\slash"', 'tab\there "q" back\\slash'],
    ['"unclosed', '"unclosed'],
  ])('git path %s reads %s', (quoted, name) => expect(unquoteGitPath(quoted)).toBe(name));

  it('status letters', () => {
    expect(statusLetter('U')).toEqual({ label: 'Unmerged', color: 'orange' });
    expect(statusLetter('T')).toEqual({ label: 'T', color: 'muted' });
  });

  it('ages in minutes, hours, days, then the date', () => {
    const now = Date.parse('2025-06-10T12:00:00Z');
    expect(commitAge('2025-06-10T11:01:00Z', now)).toBe('59m');
    expect(commitAge('2025-06-10T13:00:00+02:00', now)).toBe('1h');
    expect(commitAge('2025-06-04T12:00:00Z', now)).toBe('6d');
    expect(commitAge('2025-06-03T12:00:00Z', now)).toBe(new Date('2025-06-03T12:00:00Z').toLocaleDateString());
  });

  it('a commit with the current branch drops its head badge', () => {
    const head = { name: 'HEAD', refType: 'head', isCurrent: true };
    const main = { name: 'main', refType: 'branch', isCurrent: true };
    const tag = { name: 'v1', refType: 'tag', isCurrent: false };
    expect(visibleRefs({ refs: [head, main, tag] })).toEqual([main, tag]);
    expect(visibleRefs({ refs: [head, tag] })).toEqual([head, tag]);
  });

  it('the file tree puts folders first and sorts each group by name', () => {
    const names = (nodes: TreeNode[]): unknown[] =>
      nodes.map((n) => (n.kind === 'folder' ? { [n.name]: names(n.children) } : n.name));
    expect(
      names(buildFileTree(['z.txt', 'src/b.ts', 'a.txt', 'src/lib/c.ts', 'src/a.ts', 'docs/x.md'].map(file))),
    ).toEqual([{ docs: ['x.md'] }, { src: [{ lib: ['c.ts'] }, 'a.ts', 'b.ts'] }, 'a.txt', 'z.txt']);
  });
});
