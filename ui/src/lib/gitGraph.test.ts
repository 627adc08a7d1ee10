import { describe, expect, it } from 'vitest';
import { edgePath, layoutGraph } from './gitGraph';

const c = (hash: string, ...parents: string[]) => ({ hash, parents });

describe('commit graph lanes', () => {
  it.each([
    ['a straight branch keeps one column', [c('A', 'B'), c('B', 'C'), c('C')], [0, 0, 0]],
    // The merge's second parent takes a free lane; both lanes meet again at the common ancestor.
    ['merge', [c('M', 'B', 'S'), c('S', 'R'), c('B', 'R'), c('R')], [0, 1, 0, 0]],
    [
      'a new tip without a waiting lane takes the first free lane',
      [c('X', 'Y'), c('T', 'U'), c('Y'), c('U')],
      [0, 1, 0, 1],
    ],
    [
      'a further parent another lane already waits for keeps that lane',
      [c('A', 'Q'), c('B', 'P', 'Q'), c('P'), c('Q')],
      [0, 1, 1, 0],
    ],
    ['a root frees its lane for the next tip', [c('A'), c('B', 'C'), c('C')], [0, 0, 0]],
  ])('%s', (_, commits, columns) => {
    expect(layoutGraph(commits).nodes.map((n) => n.column)).toEqual(columns);
  });

  it('draws edges to loaded parents in the parent lane colour, and past the last row otherwise', () => {
    const g = layoutGraph([c('M', 'B', 'S'), c('S', 'old'), c('B', 'old')]);
    expect(g.edges).toEqual([
      { fromRow: 0, fromColumn: 0, toRow: 2, toColumn: 0, color: '#10b981' },
      { fromRow: 0, fromColumn: 0, toRow: 1, toColumn: 1, color: '#3b82f6' },
      { fromRow: 1, fromColumn: 1, toRow: 3, toColumn: 1, color: '#3b82f6' },
      { fromRow: 2, fromColumn: 0, toRow: 3, toColumn: 0, color: '#10b981' },
    ]);
    expect([g.width, g.height]).toEqual([24 + 16 * 2, 28 * 3]);
  });

  it('lane colours repeat after eight', () => {
    const tips = Array.from({ length: 9 }, (_, i) => c(`t${i}`, `p${i}`));
    expect(layoutGraph(tips).nodes[8]).toMatchObject({ column: 8, color: '#10b981' });
  });

  it('bends between lanes around the middle height with corners of 6', () => {
    // From lane 0 row 0 (12, 14) to lane 1 row 1 (28, 42): middle height 28.
    expect(edgePath({ fromRow: 0, fromColumn: 0, toRow: 1, toColumn: 1, color: '' })).toBe(
      'M 12 14 L 12 22 Q 12 28 18 28 L 22 28 Q 28 28 28 34 L 28 42',
    );
    expect(edgePath({ fromRow: 0, fromColumn: 2, toRow: 3, toColumn: 2, color: '' })).toBe('M 44 14 L 44 98');
  });
});
