// Where a tab dragged along the tab bar lands, from the horizontal centres of the tabs.

// The tab drawn with a gap before it: the first whose centre lies right of the pointer (the
// tab count when none does).
export function insertionIndex(centres: number[], pointerX: number): number {
  const i = centres.findIndex((c) => c > pointerX);
  return i < 0 ? centres.length : i;
}

// The index the dragged tab moves to when released at pointerX.
export function dropTarget(dragged: number, centres: number[], pointerX: number): number {
  let target = dragged;
  for (let i = 0; i < centres.length; i++) {
    if (i === dragged) continue;
    if (i < dragged && centres[i] > pointerX) {
      target = i;
      break;
    }
    if (i > dragged && centres[i] < pointerX) target = i;
  }
  return target;
}

export const DRAG_THRESHOLD_PX = 5;
