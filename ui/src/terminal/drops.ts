// Files dragged onto the window: the desktop shell reports the drag as the events
// "drag-enter", "drag-over", "drag-drop" and "drag-leave", each {paths, position: {x, y}} in
// page pixels. Every pane hears them and decides by the position whether the drag is over it.
import { listen } from '../bridge';
import { safeTerminalPath } from '../lib/terminalInput';

export type DragDropType = 'enter' | 'over' | 'drop' | 'leave';
export interface DragDropPayload {
  type: DragDropType;
  paths?: string[];
  position?: { x: number; y: number };
}

// The pointer's last known position in the page, from the page's own pointer and drag events.
const pointer = { x: -1, y: -1 };
let tracking = false;
function track() {
  if (tracking) return;
  tracking = true;
  const note = (e: MouseEvent) => {
    pointer.x = e.clientX;
    pointer.y = e.clientY;
  };
  document.addEventListener('pointermove', note, true);
  document.addEventListener('dragover', note, true);
}

export function dragPosition(p: DragDropPayload): { x: number; y: number } {
  return p.position ?? { x: pointer.x, y: pointer.y };
}

const TYPES: DragDropType[] = ['enter', 'over', 'drop', 'leave'];

function asPayload(type: DragDropType, raw: unknown): DragDropPayload {
  const o = (raw && typeof raw === 'object' ? raw : {}) as Record<string, unknown>;
  const paths = Array.isArray(o.paths) ? o.paths.filter((p): p is string => typeof p === 'string') : undefined;
  const pos = o.position as { x?: unknown; y?: unknown } | undefined;
  const position = pos && typeof pos.x === 'number' && typeof pos.y === 'number' ? { x: pos.x, y: pos.y } : undefined;
  return { type, paths, position };
}

export function listenDragDrop(handler: (p: DragDropPayload) => void): () => void {
  track();
  const stops = TYPES.map((type) => listen(`drag-${type}`, (e) => handler(asPayload(type, e.payload))));
  return () => stops.forEach((stop) => stop());
}

export interface FileKinds {
  isDirectory(path: string): Promise<boolean>;
  isImageFile(path: string): Promise<boolean>;
}

// What a drop types, in the order given: folders and images as the path and a blank, any
// other file as the agent's mention "@path ". A path with control characters is skipped, and
// told to `refused`.
export async function textForDrop(
  paths: string[],
  kinds: FileKinds,
  refused: (path: string) => void = () => {},
): Promise<string> {
  let out = '';
  for (const raw of paths) {
    const path = safeTerminalPath(raw);
    if (path === null) {
      console.warn('[TerminalPane] Dropped path refused (control characters):', JSON.stringify(raw));
      refused(raw);
      continue;
    }
    const plain =
      (await kinds.isDirectory(path).catch(() => false)) || (await kinds.isImageFile(path).catch(() => false));
    out += plain ? `${path} ` : `@${path} `;
  }
  return out;
}
