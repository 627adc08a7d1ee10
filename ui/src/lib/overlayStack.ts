// The overlays open now, in the order they opened (the last drawn on top): Escape goes to the
// top one, and the keyboard opens no overlay while one is open, since it would open beneath.
// A modal one (a dialog: a question, a form, the settings, the session search) also keeps every
// tab and window key and menu item from acting beneath it; the tab overview and the diff viewer
// show the tabs' state and follow a tab switch, so those keys act through them. Every overlay
// holds the keyboard inside its box (`box`, null until it is drawn), the non-modal ones too: the
// page beneath is covered, and what has the keyboard there cannot be seen.
export interface Layer {
  close: () => void;
  modal: boolean;
  box: () => HTMLElement | null;
}

const stack: Layer[] = [];
let waiting: Array<() => void> = [];

export function pushLayer(layer: Layer): () => void {
  stack.push(layer);
  return () => {
    const i = stack.indexOf(layer);
    if (i >= 0) stack.splice(i, 1);
    if (stack.length > 0 || waiting.length === 0) return;
    // After the closing overlay has given the keyboard back (it does so as it goes).
    queueMicrotask(() => {
      if (stack.length > 0) return;
      const run = waiting;
      waiting = [];
      for (const fn of run) fn();
    });
  };
}

export function topLayer(): Layer | undefined {
  return stack[stack.length - 1];
}

// True while any overlay (a dialog, the settings, the overview, the search, the diff viewer) is
// on screen.
export function overlayOpen(): boolean {
  return stack.length > 0;
}

// True while a modal dialog is on screen.
export function modalOpen(): boolean {
  return stack.some((l) => l.modal);
}

// Runs `fn` once no overlay is open: at once when none is, else after the last one closed.
// Answers a function that cancels the wait.
export function whenNoOverlay(fn: () => void): () => void {
  if (stack.length === 0) {
    fn();
    return () => {};
  }
  waiting.push(fn);
  return () => {
    waiting = waiting.filter((w) => w !== fn);
  };
}
