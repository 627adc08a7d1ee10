// Files dragged onto the window: the desktop shell reports the drag as the events
// "drag-enter", "drag-over", "drag-drop" and "drag-leave", each {paths, position: {x, y}} in
// page pixels. Every pane hears them and decides by what the page draws at the position whether
// the drag is over it: a dialog or overlay drawn there takes the drop from the terminal beneath.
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

// Where a drag lands, from the element the page draws topmost at its position: a terminal pane
// (the element marked `data-terminal-pane` with the pane's terminal id, its loading screen and
// notices included), a text field that takes dropped paths as text (marked `data-takes-drop`),
// or nowhere: a dialog, the session search, the tab overview, a bar or a panel drawn there keeps
// the drop from any terminal, even one that lies beneath it.
export type DropTarget =
  { kind: 'pane'; id: string } | { kind: 'field'; field: HTMLInputElement | HTMLTextAreaElement } | null;

export function dropTarget(hit: Element | null): DropTarget {
  if (!hit) return null;
  const field = hit.closest('[data-takes-drop]');
  if (field instanceof HTMLInputElement || field instanceof HTMLTextAreaElement)
    return field.disabled || field.readOnly ? null : { kind: 'field', field };
  const id = hit.closest('[data-terminal-pane]')?.getAttribute('data-terminal-pane');
  return id ? { kind: 'pane', id } : null;
}

// The element drawn topmost at a point of the page (none outside it).
export function elementAt(pos: { x: number; y: number }): Element | null {
  return typeof document.elementFromPoint === 'function' ? document.elementFromPoint(pos.x, pos.y) : null;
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

// Paths dropped on a field go in at its caret, in place of a selection, as a text field of the
// desktop takes a dropped file: the paths as they are, one blank between two. The field hears it
// as typing.
export function dropIntoField(field: HTMLInputElement | HTMLTextAreaElement, paths: string[]): void {
  const text = paths.join(' ');
  if (!text) return;
  field.focus();
  const end = field.selectionEnd ?? field.value.length;
  const start = Math.min(field.selectionStart ?? end, end);
  field.setRangeText(text, start, end, 'end');
  field.dispatchEvent(new Event('input', { bubbles: true }));
}

// Drops on the fields that take them, for the page's whole life (the panes hear their own).
export function listenFieldDrops(
  listenFn: (handler: (p: DragDropPayload) => void) => () => void = listenDragDrop,
  at: (pos: { x: number; y: number }) => Element | null = elementAt,
): () => void {
  return listenFn((p) => {
    if (p.type !== 'drop' || !p.paths?.length) return;
    const target = dropTarget(at(dragPosition(p)));
    if (target?.kind === 'field') dropIntoField(target.field, p.paths);
  });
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
