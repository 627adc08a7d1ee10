// Every overlay (a dialog, the settings, the search, the tab overview, the diff viewer) holds the
// keyboard while it is open, and Escape closes the topmost one alone.
//
// Every open overlay takes a place on one stack (opened last, on top; lib/overlayStack); a single
// listener in the document's capture phase sees each key before the rest of the page:
// - Escape goes to the top overlay before the window-wide shortcuts (which would also leave a
//   side-panel view), a text field inside the overlay, or the overlay below. A field that owns
//   Escape itself (an in-place rename, marked `data-own-escape`) keeps it; a shortcut being
//   recorded listens on the window, earlier in the capture, and comes first.
// - Tab and Shift+Tab go round the controls of the top overlay's box and never out of it: the
//   page beneath is covered, and a key given to what has the keyboard there (the agent's
//   terminal) would act unseen.
// The focus itself stays inside too: given to anything outside the box (a terminal pane asking
// for it, a click that reached the page) it comes back. An overlay opens with the keyboard on
// its first control (or on the control it marks `data-autofocus`, or on the field it focuses
// itself), and gives it back where it came from when it closes.
import { useCallback, useEffect, useLayoutEffect, useRef } from 'react';
import { isTabKey, nextStop, tabStops } from '../lib/focusTrap';
import { overlayOpen, pushLayer, topLayer, type Layer } from '../lib/overlayStack';

function enter(box: HTMLElement): void {
  const marked = box.querySelector<HTMLElement>('[data-autofocus]');
  const target = marked && tabStops(box).includes(marked) ? marked : (tabStops(box)[0] ?? box);
  target.focus();
}

function onKey(e: KeyboardEvent): void {
  const top = topLayer();
  if (!top) return;
  if (isTabKey(e) && !e.ctrlKey && !e.altKey && !e.metaKey) {
    const box = top.box();
    if (!box) return;
    e.preventDefault();
    e.stopImmediatePropagation();
    (nextStop(box, document.activeElement, e.shiftKey) ?? box).focus();
    return;
  }
  if (e.key !== 'Escape') return;
  const target = e.target as Element | null;
  if (typeof target?.closest === 'function' && target.closest('[data-own-escape]')) return;
  e.preventDefault();
  e.stopImmediatePropagation();
  top.close();
}

function onFocusIn(e: FocusEvent): void {
  const box = topLayer()?.box();
  if (!box || !(e.target instanceof Node) || box.contains(e.target)) return;
  const left = e.relatedTarget;
  if (left instanceof HTMLElement && left.isConnected && box.contains(left)) left.focus();
  else enter(box);
}

// While `open`, the calling overlay is on the stack; Escape on top of it calls `close`. A dialog
// is modal (no tab or window key acts beneath it); an overlay that follows the tabs says
// `modal` false. Answers the ref for the overlay's box (the dialog's card, the viewer's sheet):
// the keyboard goes round inside it.
export function useEscapeLayer(open: boolean, close: () => void, modal = true): (el: HTMLElement | null) => void {
  const latest = useRef(close);
  latest.current = close;
  const box = useRef<HTMLElement | null>(null);
  // What had the keyboard is noted before any effect of the opening runs: an overlay that puts
  // the focus into a field of its own (the search's input) does so in an effect, which may come
  // before the one below.
  const opener = useRef<HTMLElement | null>(null);
  useLayoutEffect(() => {
    if (!open) return;
    const now = document.activeElement;
    opener.current = now instanceof HTMLElement && now !== document.body && !box.current?.contains(now) ? now : null;
  }, [open]);
  useEffect(() => {
    if (!open) return;
    const layer: Layer = {
      close: () => latest.current(),
      modal,
      box: () => (box.current?.isConnected ? box.current : null),
    };
    if (!overlayOpen()) {
      document.addEventListener('keydown', onKey, true);
      document.addEventListener('focusin', onFocusIn, true);
    }
    const remove = pushLayer(layer);
    const own = box.current;
    if (own && !own.contains(document.activeElement)) enter(own);
    const back = opener.current;
    return () => {
      remove();
      if (!overlayOpen()) {
        document.removeEventListener('keydown', onKey, true);
        document.removeEventListener('focusin', onFocusIn, true);
      }
      // Back where it came from, unless the keyboard went on elsewhere as the overlay closed (a
      // click on a tab card activates that tab's terminal).
      const now = document.activeElement;
      if (now !== null && now !== document.body && !own?.contains(now)) return;
      const below = topLayer()?.box();
      if (back?.isConnected && (!below || below.contains(back))) back.focus();
      else if (below) enter(below);
    };
  }, [open, modal]);
  return useCallback((el: HTMLElement | null) => {
    box.current = el;
    // The box itself takes the keyboard when it has no control, and keeps it when text in it
    // is clicked.
    if (el && !el.hasAttribute('tabindex')) {
      el.tabIndex = -1;
      el.classList.add('outline-none');
    }
  }, []);
}
