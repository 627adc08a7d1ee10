// Tells the host, whenever it changes, whether the keyboard focus is in one of the page's text
// fields. The desktop shell's menu accelerators would otherwise act before the page sees a key:
// Ctrl+W while renaming a tab would close it. A terminal's input does not count: its pane takes
// the shortcuts itself, and the menu's accelerators act there as anywhere else.
import { isTextField } from './commands';

export function editingField(el: Element | null): boolean {
  return el !== null && isTextField(el) && el.closest('.xterm') === null;
}

// Answers the function that stops the reports.
export function reportFieldFocus(send: (editing: boolean) => void, doc: Document = document): () => void {
  let last: boolean | null = null;
  // A focused field taken out of the page loses the focus without an event: while a field has
  // the focus, the child lists of it and its ancestors are watched (not the page's whole tree,
  // which a terminal changes all the time).
  const removal = new MutationObserver(() => check(doc.activeElement));
  const check = (el: EventTarget | Element | null) => {
    const now = el instanceof Element && editingField(el);
    if (now && el instanceof Element) {
      removal.disconnect();
      for (let n: Node | null = el; n; n = n.parentNode) removal.observe(n, { childList: true });
    } else if (!now) {
      removal.disconnect();
    }
    if (now === last) return;
    last = now;
    send(now);
  };
  const onIn = (e: FocusEvent) => check(e.target);
  // Where the focus goes next (nothing: the document's body).
  const onOut = (e: FocusEvent) => check(e.relatedTarget);
  const onKey = () => check(doc.activeElement);
  doc.addEventListener('focusin', onIn, true);
  doc.addEventListener('focusout', onOut, true);
  doc.addEventListener('keydown', onKey, true);
  check(doc.activeElement);
  return () => {
    removal.disconnect();
    doc.removeEventListener('focusin', onIn, true);
    doc.removeEventListener('focusout', onOut, true);
    doc.removeEventListener('keydown', onKey, true);
  };
}
