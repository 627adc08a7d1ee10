// The commit graph's geometry: each commit's lane (the page's own lane pass over the commits
// as loaded, newest first), the edges to its parents, and the SVG path of an edge.

export const ROW_HEIGHT = 28;
export const LANE_WIDTH = 16;
export const LEFT_MARGIN = 12;
export const NODE_RADIUS = 4;
export const CORNER_RADIUS = 6;
export const LINE_WIDTH = 2;
export const LANE_COLORS = ['#10b981', '#3b82f6', '#f59e0b', '#ef4444', '#8b5cf6', '#ec4899', '#06b6d4', '#f97316'];

export interface GraphNode {
  row: number;
  column: number;
  color: string;
}

export interface GraphEdge {
  fromRow: number;
  fromColumn: number;
  toRow: number; // the row just below the last commit when the parent is not loaded
  toColumn: number;
  color: string;
}

export interface GraphLayout {
  nodes: GraphNode[];
  edges: GraphEdge[];
  width: number;
  height: number;
}

export const laneColor = (column: number) => LANE_COLORS[column % LANE_COLORS.length];
export const laneX = (column: number) => LEFT_MARGIN + column * LANE_WIDTH;
export const rowY = (row: number) => 14 + row * ROW_HEIGHT;

export function layoutGraph(commits: readonly { hash: string; parents: readonly string[] }[]): GraphLayout {
  const lanes: (string | null)[] = [];
  const columns: number[] = [];
  const takeFree = () => {
    const free = lanes.indexOf(null);
    if (free >= 0) return free;
    lanes.push(null);
    return lanes.length - 1;
  };
  for (const c of commits) {
    let column = lanes.indexOf(c.hash);
    if (column < 0) column = takeFree();
    columns.push(column);
    lanes[column] = null;
    c.parents.forEach((p, i) => {
      if (i === 0) lanes[column] = p;
      else if (!lanes.includes(p)) lanes[takeFree()] = p;
    });
    while (lanes.length > 0 && lanes[lanes.length - 1] === null) lanes.pop();
  }

  const rowOf = new Map<string, number>();
  commits.forEach((c, row) => {
    if (!rowOf.has(c.hash)) rowOf.set(c.hash, row);
  });
  const nodes = commits.map((_, row) => ({ row, column: columns[row], color: laneColor(columns[row]) }));
  const edges: GraphEdge[] = [];
  commits.forEach((c, row) => {
    for (const p of c.parents) {
      const target = rowOf.get(p);
      if (target !== undefined) {
        edges.push({
          fromRow: row,
          fromColumn: columns[row],
          toRow: target,
          toColumn: columns[target],
          color: laneColor(columns[target]),
        });
      } else {
        edges.push({
          fromRow: row,
          fromColumn: columns[row],
          toRow: commits.length,
          toColumn: columns[row],
          color: laneColor(columns[row]),
        });
      }
    }
  });
  const highest = columns.length > 0 ? Math.max(...columns) : -1;
  return { nodes, edges, width: 24 + LANE_WIDTH * (highest + 1), height: ROW_HEIGHT * commits.length };
}

// A straight line within one lane; between lanes: down to just above the middle height, a
// quarter turn onto the horizontal, across, a quarter turn down, and down to the parent.
export function edgePath(e: GraphEdge): string {
  const x1 = laneX(e.fromColumn);
  const y1 = rowY(e.fromRow);
  const x2 = laneX(e.toColumn);
  const y2 = rowY(e.toRow);
  if (x1 === x2) return `M ${x1} ${y1} L ${x2} ${y2}`;
  const mid = (y1 + y2) / 2;
  const dir = x2 > x1 ? 1 : -1;
  const r = CORNER_RADIUS;
  return [
    `M ${x1} ${y1}`,
    `L ${x1} ${mid - r}`,
    `Q ${x1} ${mid} ${x1 + dir * r} ${mid}`,
    `L ${x2 - dir * r} ${mid}`,
    `Q ${x2} ${mid} ${x2} ${mid + r}`,
    `L ${x2} ${y2}`,
  ].join(' ');
}
