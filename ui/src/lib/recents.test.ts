import { describe, expect, it } from 'vitest';
import { addRecentProject, type RecentProject } from './recents';

const at = (iso: string) => new Date(iso);

describe('addRecentProject', () => {
  it('puts the project first with its folder name and the time', () => {
    const list = addRecentProject([], 'C:\\work\\alpha', at('2025-01-01T10:00:00Z'));
    expect(list).toEqual([{ path: 'C:\\work\\alpha', name: 'alpha', lastOpened: '2025-01-01T10:00:00.000Z' }]);
  });
  it('moves a known project to the top and refreshes its time', () => {
    const old: RecentProject[] = [
      { path: '/a', name: 'a', lastOpened: '2025-01-01T00:00:00.000Z' },
      { path: '/b', name: 'b', lastOpened: '2025-01-02T00:00:00.000Z' },
    ];
    const list = addRecentProject(old, '/b', at('2025-02-01T00:00:00Z'));
    expect(list.map((r) => [r.path, r.lastOpened])).toEqual([
      ['/b', '2025-02-01T00:00:00.000Z'],
      ['/a', '2025-01-01T00:00:00.000Z'],
    ]);
  });
  it('keeps ten: an eleventh distinct project pushes the oldest out', () => {
    let list: RecentProject[] = [];
    for (let i = 1; i <= 11; i++) list = addRecentProject(list, `/p${i}`);
    expect(list).toHaveLength(10);
    expect(list[0].path).toBe('/p11');
    expect(list.map((r) => r.path)).not.toContain('/p1');
  });
});
