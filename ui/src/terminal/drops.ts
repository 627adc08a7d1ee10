// Files dropped onto the window: the desktop shell reports the drag as the event "drag-drop"
// ({type: "enter" | "over" | "drop" | "leave", paths?, position?: {x, y}} in page pixels).
// Every pane hears it and decides by the pointer's position whether the drag is over it.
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

export function listenDragDrop(handler: (p: DragDropPayload) => void): () => void {
  track();
  return listen<DragDropPayload>('drag-drop', (e) => {
    const p = e.payload;
    if (p && typeof p === 'object' && typeof p.type === 'string') handler(p);
  });
}

export interface FileKinds {
  isDirectory(path: string): Promise<boolean>;
  isImageFile(path: string): Promise<boolean>;
}

// What a drop types, in the order given: folders and images as the path and a blank, any
// other file as the agent's mention "@path ". A path with control characters is skipped.
export async function textForDrop(paths: string[], kinds: FileKinds): Promise<string> {
  let out = '';
  for (const raw of paths) {
    const path = safeTerminalPath(raw);
    if (path === null) {
      console.warn('[TerminalPane] Dropped path refused (control characters):', JSON.stringify(raw));
      continue;
    }
    const plain = (await kinds.isDirectory(path).catch(() => false)) || (await kinds.isImageFile(path).catch(() => false));
    out += plain ? `${path} ` : `@${path} `;
  }
  return out;
}
