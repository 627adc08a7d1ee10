// Escape closes the topmost overlay, and only that one. Every open overlay takes a place on one
// stack (opened last, on top; lib/overlayStack); a single listener in the document's capture
// phase gives Escape to the top one before the rest of the page sees it — the window-wide
// shortcuts (which would also leave a side-panel view), a text field inside the overlay, the
// overlay below. A field that owns Escape itself (an in-place rename, marked `data-own-escape`)
// keeps it; a shortcut being recorded listens on the window, earlier in the capture, and comes
// first. An overlay opened from a terminal (Ctrl+, in the agent's pane) takes the keyboard from
// it, so nothing typed reaches the terminal hidden beneath; the terminal has it back once the
// overlay closes, unless the focus went elsewhere meanwhile.
import { useEffect, useLayoutEffect, useRef } from 'react';
import { overlayOpen, pushLayer, topLayer, type Layer } from '../lib/overlayStack';

function onKey(e: KeyboardEvent): void {
  const top = topLayer();
  if (e.key !== 'Escape' || !top) return;
  const target = e.target as Element | null;
  if (typeof target?.closest === 'function' && target.closest('[data-own-escape]')) return;
  e.preventDefault();
  e.stopImmediatePropagation();
  top.close();
}

// While `open`, the calling overlay is on the stack; Escape on top of it calls `close`. A dialog
// is modal (no tab or window key acts beneath it); an overlay that follows the tabs says
// `modal` false.
export function useEscapeLayer(open: boolean, close: () => void, modal = true): void {
  const latest = useRef(close);
  latest.current = close;
  // The terminal that had the keyboard is noted before any effect of the opening runs: an
  // overlay that puts the focus into a field of its own (the search's input) does so in an
  // effect, which may come before the one below.
  const opener = useRef<HTMLElement | null>(null);
  useLayoutEffect(() => {
    if (!open) return;
    const now = document.activeElement;
    opener.current = now instanceof HTMLElement && now.closest('.xterm') ? now : null;
  }, [open]);
  useEffect(() => {
    if (!open) return;
    const layer: Layer = { close: () => latest.current(), modal };
    if (!overlayOpen()) document.addEventListener('keydown', onKey, true);
    const remove = pushLayer(layer);
    const terminal = opener.current;
    terminal?.blur();
    return () => {
      remove();
      if (!overlayOpen()) document.removeEventListener('keydown', onKey, true);
      const now = document.activeElement;
      if (terminal?.isConnected && !overlayOpen() && (now === null || now === document.body)) terminal.focus();
    };
  }, [open, modal]);
}
