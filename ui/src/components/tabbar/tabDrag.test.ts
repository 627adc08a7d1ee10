import { describe, expect, it } from 'vitest';
import { dropTarget, insertionIndex } from './tabDrag';

// Four tabs 100 px wide: centres at 50, 150, 250, 350.
const centres = [50, 150, 250, 350];

describe('dragging a tab', () => {
  it.each([
    [0, 260, 2], // the first tab past the third tab's centre takes the third place
    [0, 240, 1],
    [0, 400, 3],
    [3, 40, 0], // the last tab left of the first tab's centre goes first
    [3, 60, 1],
    [1, 150, 1], // not past any centre: stays
    [2, 100, 1],
  ])('tab %i released at x=%i lands at %i', (dragged, x, want) => {
    expect(dropTarget(dragged, centres, x)).toBe(want);
  });

  it('marks the first tab right of the pointer, or the end', () => {
    expect(insertionIndex(centres, 10)).toBe(0);
    expect(insertionIndex(centres, 200)).toBe(2);
    expect(insertionIndex(centres, 999)).toBe(4);
  });
});
