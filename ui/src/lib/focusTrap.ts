// Where Tab goes inside a box of the page: the controls it stops at, in the order it visits them,
// and the next one from wherever the keyboard is. An open dialog moves the keyboard with these
// itself (components/escapeLayers), so Tab and Shift+Tab go round its own controls and never
// out onto the page beneath it.

const FOCUSABLE = [
  'a[href]',
  'area[href]',
  'button',
  'input',
  'select',
  'textarea',
  'iframe',
  'summary',
  'audio[controls]',
  'video[controls]',
  '[tabindex]',
  '[contenteditable]:not([contenteditable="false"])',
].join(',');

// Drawn, as far as the browser has laid the page out (without a layout, by the styles alone).
function shown(el: HTMLElement): boolean {
  if (typeof el.checkVisibility === 'function') return el.checkVisibility({ visibilityProperty: true });
  for (let n: HTMLElement | null = el; n; n = n.parentElement) if (getComputedStyle(n).display === 'none') return false;
  return getComputedStyle(el).visibility !== 'hidden';
}

function stops(el: HTMLElement): boolean {
  if (el.tabIndex < 0 || el.matches(':disabled') || el.closest('[inert]')) return false;
  if (el instanceof HTMLInputElement && el.type === 'hidden') return false;
  return shown(el);
}

// The controls Tab stops at inside `box`, in document order. A group of radio buttons is one
// stop, its checked button (the first one while none is checked), as the browser's own Tab has it.
export function tabStops(box: HTMLElement): HTMLElement[] {
  const all = [...box.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(stops);
  const radio = (el: HTMLElement): el is HTMLInputElement =>
    el instanceof HTMLInputElement && el.type === 'radio' && el.name !== '';
  const groups = new Map<string, HTMLInputElement[]>();
  for (const el of all) if (radio(el)) groups.set(el.name, [...(groups.get(el.name) ?? []), el]);
  const chosen = new Set([...groups.values()].map((g) => g.find((r) => r.checked) ?? g[0]));
  return all.filter((el) => !radio(el) || chosen.has(el));
}

// The control Tab (or Shift+Tab, `back`) moves to from `from`, going round the ends: from
// outside the box, or from the box itself, the first (the last) control; from something inside
// that is no stop (a radio button of a group, text that was clicked) the next stop after it in
// the document (before it). Null when the box has no control at all.
export function nextStop(box: HTMLElement, from: Element | null, back: boolean): HTMLElement | null {
  const list = tabStops(box);
  if (list.length === 0) return null;
  const first = back ? list[list.length - 1] : list[0];
  const at = from ? list.indexOf(from as HTMLElement) : -1;
  if (at >= 0) return list[(at + (back ? list.length - 1 : 1)) % list.length];
  if (!from || from === box || !box.contains(from)) return first;
  const after = (a: Node, b: Node) => (a.compareDocumentPosition(b) & Node.DOCUMENT_POSITION_FOLLOWING) !== 0;
  const found = back ? [...list].reverse().find((s) => after(s, from)) : list.find((s) => after(from, s));
  return found ?? first;
}

// Whether a key press is Tab. WebKitGTK names the key of Shift+Tab (the toolkit's ISO_Left_Tab)
// "Unidentified"; its physical key is still the Tab key.
export function isTabKey(e: { key: string; code?: string }): boolean {
  return e.key === 'Tab' || (e.key === 'Unidentified' && e.code === 'Tab');
}
