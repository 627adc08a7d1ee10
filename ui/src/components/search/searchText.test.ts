import { describe, expect, it } from 'vitest';
import { makeTab } from '../testing/viewStore';
import { emptyText, markFirst, moreMatchesText, projectLabel } from './searchText';

describe('match marking', () => {
  const cases: [string, string, string, [string, string, string] | null][] = [
    ['first of two occurrences', 'fix the bug, then the bug test', 'bug', ['fix the ', 'bug', ', then the bug test']],
    ['capitals find lower case, shown as written', 'Refactor the parser', 'PARSER', ['Refactor the ', 'parser', '']],
    ['at the very start', 'Deploy now', 'deploy', ['', 'Deploy', ' now']],
    ['no occurrence', 'nothing here', 'bug', null],
    ['no query', 'anything', '', null],
    ['a letter whose lower case is longer stays in place', 'İstanbul trip', 'trip', ['İstanbul ', 'trip', '']],
  ];
  it.each(cases)('%s', (_name, text, query, want) => {
    const m = markFirst(text, query);
    expect(m ? [m.before, m.match, m.after] : null).toEqual(want);
  });
});

describe('project label', () => {
  const active = makeTab({ id: 'a', title: 'api', projectPath: '/work/api' });
  const renamed = makeTab({ id: 'b', title: 'Frontend', projectPath: 'C:\\Users\\me\\web' });
  const plain = makeTab({ id: 'c', title: 'tools', projectPath: '/work/tools' });
  const tabs = [active, renamed, plain];
  const cases: [string, string, string][] = [
    ['a renamed tab on the project, by another path form', '/mnt/c/users/me/web/', 'Frontend'],
    ['the active tab with its folder name', '/work/api', 'api'],
    ['a tab that kept its folder name, not active', '/work/tools', '/work/tools'],
    [
      'no tab: the path shortened to 50',
      '/home/someone/projects/clients/acme/backend/services/billing',
      '.../projects/clients/acme/backend/services/billing',
    ],
  ];
  it.each(cases)('%s', (_name, path, want) => {
    expect(projectLabel(path, tabs, active)).toBe(want);
  });
});

describe('list texts', () => {
  it.each([
    [true, 'x', 'Loading...'],
    [false, 'x', 'No sessions found'],
    [false, '', 'No recent sessions'],
  ])('loading %s, input %j: %s', (loading, input, want) => expect(emptyText(loading, input)).toBe(want));
  it.each([
    [5, '+2 more matches'],
    [4, '+1 more matches'],
    [3, null],
  ])('%i matches: %s', (n, want) => expect(moreMatchesText(n)).toBe(want));
});
