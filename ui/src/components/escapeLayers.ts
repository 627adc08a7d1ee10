// Escape closes the topmost overlay, and only that one. Every open overlay takes a place on one
// stack (opened last, on top); a single listener in the document's capture phase gives Escape
// to the top one before the rest of the page sees it — the window-wide shortcuts (which would
// also leave a side-panel view), a text field inside the overlay, the overlay below. A field
// that owns Escape itself (an in-place rename, marked `data-own-escape`) keeps it; a shortcut
// being recorded listens on the window, earlier in the capture, and comes first.
import { useEffect, useRef } from 'react';

interface Layer {
  close: () => void;
}

const stack: Layer[] = [];

function onKey(e: KeyboardEvent): void {
  if (e.key !== 'Escape' || stack.length === 0) return;
  const target = e.target as Element | null;
  if (typeof target?.closest === 'function' && target.closest('[data-own-escape]')) return;
  e.preventDefault();
  e.stopImmediatePropagation();
  stack[stack.length - 1].close();
}

// While `open`, the calling overlay is on the stack; Escape on top of it calls `close`.
export function useEscapeLayer(open: boolean, close: () => void): void {
  const latest = useRef(close);
  latest.current = close;
  useEffect(() => {
    if (!open) return;
    const layer: Layer = { close: () => latest.current() };
    if (stack.length === 0) document.addEventListener('keydown', onKey, true);
    stack.push(layer);
    return () => {
      const i = stack.indexOf(layer);
      if (i >= 0) stack.splice(i, 1);
      if (stack.length === 0) document.removeEventListener('keydown', onKey, true);
    };
  }, [open]);
}
