// An emulator with a pane's options and renderer and nothing of the pane's road (no flow
// window, no turns, no joining of writes, no add-ons but the renderer), laid over the pane at
// its size. Benchmarks feed it what the pane was sent, as it was sent, to tell the emulator's
// own time from what the pane adds. Only the test hook makes one.
import { Terminal } from '@xterm/xterm';
import { WebglAddon } from '@xterm/addon-webgl';

export interface BareTerminal {
  // Hands the bytes to the emulator as they are; `parsed` runs once it has parsed them.
  write(bytes: Uint8Array, parsed?: () => void): void;
  readonly term: Terminal;
  // Lays it over the pane and resolves once it has drawn there; hidden, it draws nothing.
  show(): Promise<void>;
  hide(): void;
  dispose(): void;
}

const frame = () => new Promise<void>((r) => requestAnimationFrame(() => r()));

export function bareTerminalOver(pane: Terminal): BareTerminal {
  const el = pane.element;
  if (!el) throw new Error('The pane has not been opened');
  const box = document.createElement('div');
  const place = () => {
    const r = el.getBoundingClientRect();
    Object.assign(box.style, {
      position: 'fixed',
      left: `${r.left}px`,
      top: `${r.top}px`,
      width: `${r.width}px`,
      height: `${r.height}px`,
      zIndex: '2147483647',
      overflow: 'hidden',
    });
  };
  place();
  document.body.appendChild(box);
  const webgl = el.querySelector('.xterm-screen canvas') !== null;
  const term = new Terminal({ ...pane.options });
  // Opened while shown: an emulator opened hidden measures its cells as nothing.
  term.open(box);
  let addon: WebglAddon | null = null;
  if (webgl) {
    addon = new WebglAddon();
    term.loadAddon(addon);
  }
  term.resize(pane.cols, pane.rows);
  box.style.display = 'none';
  return {
    term,
    write: (bytes, parsed) => term.write(bytes, parsed),
    show: async () => {
      place();
      box.style.display = 'block';
      // The emulator takes up drawing again once it sees itself shown, then draws its screen.
      await frame();
      await frame();
    },
    hide: () => {
      box.style.display = 'none';
    },
    dispose: () => {
      addon?.dispose();
      term.dispose();
      box.remove();
    },
  };
}
