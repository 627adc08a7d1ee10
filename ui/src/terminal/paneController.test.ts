// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DragDropPayload } from './drops';
import { pushLayer } from '../lib/overlayStack';
import { outputFrames } from './outputFrames';
import { PaneController, type PaneHooks, type PaneSettings } from './paneController';
import type { OutputHandlers, PtyClient, PtySpawnArgs } from './ptyClient';
import { terminalText } from './registry';
import { userIsTyping } from './typing';

// The browser pieces jsdom lacks: media queries, size observers and element sizes.
let observers: Array<() => void> = [];
beforeEach(() => {
  observers = [];
  window.matchMedia = ((q: string) => ({
    matches: false,
    media: q,
    addEventListener() {},
    removeEventListener() {},
    addListener() {},
    removeListener() {},
  })) as never;
  (globalThis as Record<string, unknown>).ResizeObserver = class {
    constructor(private cb: () => void) {}
    observe() {
      observers.push(this.cb);
    }
    disconnect() {
      observers = observers.filter((o) => o !== this.cb);
    }
  };
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  document.body.innerHTML = '';
});

class FakePty implements PtyClient {
  spawned: PtySpawnArgs[] = [];
  writes: string[] = [];
  resizes: Array<[number, number]> = [];
  killed: string[] = [];
  failSpawn: string | null = null;
  out = new Map<string, (b: Uint8Array) => void>();
  parsed = 0;
  exit = new Map<string, () => void>();
  kinds: Record<string, 'dir' | 'image' | 'file'> = {};
  async spawn(a: PtySpawnArgs) {
    this.spawned.push(a);
    if (this.failSpawn) throw this.failSpawn;
  }
  failWrite: string | null = null;
  async write(_id: string, d: string) {
    if (this.failWrite) throw this.failWrite;
    this.writes.push(d);
  }
  async resize(_id: string, c: number, r: number) {
    this.resizes.push([c, r]);
  }
  async kill(id: string) {
    this.killed.push(id);
  }
  listen(id: string, on: OutputHandlers) {
    this.out.set(id, (b) => {
      on.arrived?.(b);
      on.output(b, () => this.parsed++);
    });
    this.exit.set(id, () => on.exit());
    return () => {
      this.out.delete(id);
      this.exit.delete(id);
    };
  }
  async isDirectory(p: string) {
    return this.kinds[p] === 'dir';
  }
  async isImageFile(p: string) {
    return this.kinds[p] === 'image';
  }
  async checkFileExists() {
    return true;
  }
}

// vi.waitFor waits for a state; its default deadline of one second is reached by a worker
// starved of the processor on a loaded machine.
const WAIT = { timeout: 30000 };

function settings(over: Partial<PaneSettings> = {}): PaneSettings {
  return {
    terminalId: 'tab1',
    projectPath: '/proj',
    sessionId: 'sess-1',
    isMain: true,
    scrollback: 1000,
    fontSize: 14,
    fontFamily: 'monospace',
    theme: 'dark',
    vibrancy: false,
    shell: 'powershell',
    agentTeams: true,
    ...over,
  };
}

function setup(over: Partial<PaneSettings> = {}, size = { w: 0, h: 0 }, state = { active: true, focused: true }) {
  const pty = new FakePty();
  const s = settings(over);
  // The pane as the page draws it: the emulator's box inside the pane's own element.
  const paneBox = document.createElement('div');
  paneBox.setAttribute('data-terminal-pane', s.terminalId);
  const box = document.createElement('div');
  paneBox.appendChild(box);
  document.body.appendChild(paneBox);
  // What is drawn topmost at a point: the pane within its size, unless something covers it.
  let cover: Element | null = null;
  const elementAt = ({ x, y }: { x: number; y: number }) =>
    cover ?? (x >= 0 && y >= 0 && x <= size.w && y <= size.h ? box : document.body);
  Object.defineProperty(box, 'clientWidth', { get: () => size.w });
  Object.defineProperty(box, 'clientHeight', { get: () => size.h });
  box.getBoundingClientRect = () =>
    ({ left: 0, top: 0, right: size.w, bottom: size.h, width: size.w, height: size.h }) as DOMRect;
  let drag: (p: DragDropPayload) => void = () => {};
  const hooks: PaneHooks = {
    pty,
    paths: { home: async () => '/home/u', join: async (...p) => p.join('/'), normalize: async (p) => p },
    promptShown: vi.fn(),
    focusRequested: vi.fn(),
    dragOver: vi.fn(),
    shortcut: vi.fn(() => false),
    openFile: vi.fn(async () => {}),
    openUrl: vi.fn(),
    failed: vi.fn(),
    recovered: vi.fn(),
    // 10 px per column, 20 px per row
    proposeDimensions: () =>
      size.w && size.h ? { cols: Math.floor(size.w / 10), rows: Math.floor(size.h / 20) } : undefined,
    listenDragDrop: (h) => {
      drag = h;
      return () => {};
    },
    elementAt,
  };
  const pane = new PaneController(box, () => s, hooks, state);
  const resizeTo = (w: number, h: number) => {
    size.w = w;
    size.h = h;
    for (const o of observers) o();
  };
  const flush = () => new Promise<void>((r) => pane.term.write('', r));
  const coverWith = (el: Element | null) => {
    cover = el;
  };
  return { pty, pane, hooks, resizeTo, flush, drag: (p: DragDropPayload) => drag(p), coverWith, settings: s };
}

const key = (init: KeyboardEventInit) => new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });

describe('spawning', () => {
  it('waits for a real size, then spawns the main pane with its session', async () => {
    const { pty, resizeTo } = setup();
    expect(pty.spawned).toEqual([]);
    resizeTo(15, 100); // one column: still too small
    expect(pty.spawned).toEqual([]);
    resizeTo(800, 400);
    await Promise.resolve();
    expect(pty.spawned).toEqual([
      {
        id: 'tab1',
        cols: 80,
        rows: 20,
        cwd: '/proj',
        args: null,
        sessionId: 'sess-1',
        defaultShell: 'powershell',
        enableAgentTeams: true,
      },
    ]);
  });

  it('starts a further pane as a plain shell without session or agent teams', async () => {
    const { pty } = setup({ terminalId: 'tab1-s2', isMain: false, projectPath: '' }, { w: 400, h: 200 });
    await Promise.resolve();
    expect(pty.spawned[0]).toMatchObject({
      id: 'tab1-s2',
      args: ['--shell-only'],
      sessionId: null,
      enableAgentTeams: false,
      cwd: null,
    });
  });

  it('reports a failed spawn in the terminal and tries again at the next size change', async () => {
    const { pty, pane, hooks, resizeTo, flush } = setup();
    pty.failSpawn = 'No such shell';
    resizeTo(400, 200);
    await vi.waitFor(() => expect(hooks.promptShown).toHaveBeenCalled(), WAIT);
    await flush();
    expect(terminalText(pane.term)).toContain('Error spawning shell: No such shell');
    pty.failSpawn = null;
    resizeTo(500, 200);
    await Promise.resolve();
    expect(pty.spawned.length).toBe(2);
    expect(pty.spawned[1]).toMatchObject({ cols: 50 });
  });
});

describe('output and exit', () => {
  it('writes output, hides the overlay at the prompt and prints every exit', async () => {
    const { pty, pane, hooks, flush } = setup({}, { w: 400, h: 200 });
    await Promise.resolve();
    pty.out.get('tab1')!(new TextEncoder().encode('hi'));
    expect(hooks.promptShown).not.toHaveBeenCalled();
    pty.out.get('tab1')!(new TextEncoder().encode('\r\n╭─ prompt'));
    expect(hooks.promptShown).toHaveBeenCalledTimes(1);
    pty.exit.get('tab1')!();
    pty.exit.get('tab1')!();
    await flush();
    expect(terminalText(pane.term)).toBe('hi\n╭─ prompt\n[Process exited]\n[Process exited]');
    expect(pty.parsed).toBe(2); // each chunk acknowledged once the emulator parsed it
  });

  it('answers background and foreground queries with the pane theme and leaves other payloads', async () => {
    const { pty, flush } = setup({ theme: 'light' }, { w: 400, h: 200 });
    await Promise.resolve();
    pty.out.get('tab1')!(new TextEncoder().encode('\x1b]11;?\x07\x1b]10;?\x1b\\\x1b]11;rgb:0/0/0\x07'));
    await flush();
    expect(pty.writes).toEqual(['\x1b]11;rgb:f8f8/f8f8/f8f8\x07', '\x1b]10;rgb:1a1a/1a1a/1a1a\x07']);
  });

  it('makes black backgrounds transparent only in translucent mode', async () => {
    const { pty, pane, flush } = setup({ vibrancy: true }, { w: 400, h: 200 });
    await Promise.resolve();
    pty.out.get('tab1')!(new TextEncoder().encode('\x1b[40mA\x1b[41mB'));
    await flush();
    const line = pane.term.buffer.active.getLine(0)!;
    expect(line.getCell(0)!.isBgDefault()).toBe(true);
    expect(line.getCell(1)!.getBgColor()).toBe(1);
  });
});

describe('resizing', () => {
  it('sends one resize 500 ms after the last of many size changes', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const { pty, resizeTo } = setup({}, { w: 400, h: 200 });
    await Promise.resolve();
    for (let t = 0; t < 2000; t += 50) {
      resizeTo(400 + t / 10, 200);
      vi.advanceTimersByTime(50);
    }
    expect(pty.resizes).toEqual([]);
    vi.advanceTimersByTime(449);
    expect(pty.resizes).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(pty.resizes).toEqual([[59, 10]]);
  });

  it('settles a pending resize at once when a pointer button is released, and skips an unchanged size', async () => {
    const { pty, resizeTo } = setup({}, { w: 400, h: 200 });
    await Promise.resolve();
    resizeTo(600, 300);
    document.dispatchEvent(new Event('pointerup'));
    expect(pty.resizes).toEqual([[60, 15]]);
    resizeTo(605, 305);
    document.dispatchEvent(new Event('pointerup'));
    expect(pty.resizes).toEqual([[60, 15]]);
  });
});

describe('keys', () => {
  it('sends a line feed for Shift+Enter and lets shortcuts swallow their keys', async () => {
    const { pty, pane, hooks } = setup({}, { w: 400, h: 200 });
    await Promise.resolve();
    const ta = pane.term.textarea!;
    ta.dispatchEvent(key({ key: 'Enter', code: 'Enter', keyCode: 13, shiftKey: true }));
    ta.dispatchEvent(
      new KeyboardEvent('keypress', { key: 'Enter', charCode: 13, keyCode: 13, shiftKey: true, bubbles: true }),
    );
    expect(pty.writes).toEqual(['\n']);
    (hooks.shortcut as ReturnType<typeof vi.fn>).mockReturnValue(true);
    ta.dispatchEvent(key({ key: 'b', code: 'KeyB', keyCode: 66, ctrlKey: true }));
    expect(hooks.shortcut).toHaveBeenCalledTimes(1);
    expect(pty.writes).toEqual(['\n']);
    ta.dispatchEvent(key({ key: 'a', code: 'KeyA', keyCode: 65 }));
    expect(hooks.shortcut).toHaveBeenCalledTimes(1);
  });

  it('counts what the user types into a pane as typing, so output goes in small writes meanwhile', async () => {
    const { pty, pane } = setup({}, { w: 400, h: 200 });
    await Promise.resolve();
    const clock = vi.spyOn(performance, 'now').mockReturnValue(1e12); // long after any earlier key
    try {
      expect(userIsTyping()).toBe(false);
      pane.term.textarea!.dispatchEvent(
        new KeyboardEvent('keypress', { key: 'x', charCode: 120, keyCode: 120, bubbles: true }),
      );
      expect(pty.writes).toEqual(['x']);
      expect(userIsTyping()).toBe(true);
    } finally {
      clock.mockRestore();
    }
  });
});

describe('the pane worked in', () => {
  it("is the one focused or typed into last, so that its output goes ahead of the other panes'", async () => {
    const agent = setup({}, { w: 400, h: 200 }).pane;
    const shell = setup(
      { terminalId: 'tab1-s2', isMain: false },
      { w: 400, h: 200 },
      { active: true, focused: false },
    ).pane;
    expect(outputFrames.isFront('tab1')).toBe(true);
    shell.term.textarea!.dispatchEvent(
      new KeyboardEvent('keypress', { key: 'x', charCode: 120, keyCode: 120, bubbles: true }),
    );
    expect(outputFrames.isFront('tab1-s2')).toBe(true);
    agent.setFocused(false);
    agent.setFocused(true); // a click back into the agent's pane
    expect(outputFrames.isFront('tab1')).toBe(true);
    shell.term.textarea!.dispatchEvent(
      new KeyboardEvent('keypress', { key: 'y', charCode: 121, keyCode: 121, bubbles: true }),
    );
    shell.setActive(false);
    agent.setActive(false); // another tab is shown
    agent.setActive(true); // and this one again, its focused pane the agent's
    shell.setActive(true);
    expect(outputFrames.isFront('tab1')).toBe(true);
    agent.dispose();
    expect(outputFrames.isFront('tab1')).toBe(false);
  });
});

describe('the keyboard', () => {
  it('goes to the focused pane of the active tab, but not beneath an overlay until that closes', async () => {
    const elsewhere = document.createElement('button');
    document.body.appendChild(elsewhere);
    const { pane } = setup({}, { w: 400, h: 200 }, { active: true, focused: false });
    const inPane = () => pane.term.textarea === document.activeElement;
    pane.setFocused(true);
    expect(inPane()).toBe(true);
    pane.setFocused(false);
    elsewhere.focus();

    // The tab is switched to beneath the diff viewer: the viewer keeps the keyboard.
    const closeViewer = pushLayer({ close: () => {}, modal: false, box: () => null });
    pane.setFocused(true);
    expect(inPane()).toBe(false);
    elsewhere.blur();
    closeViewer();
    await Promise.resolve();
    expect(inPane()).toBe(true);

    // An overlay that gave the keyboard on to something as it closed keeps that.
    pane.setFocused(false);
    const closeDialog = pushLayer({ close: () => {}, modal: true, box: () => null });
    pane.setFocused(true);
    elsewhere.focus();
    closeDialog();
    await Promise.resolve();
    expect(document.activeElement).toBe(elsewhere);
  });
});

describe('failures', () => {
  it('typing that reaches no terminal says so on the pane, until typing reaches it again', async () => {
    const { pty, pane, hooks } = setup({}, { w: 400, h: 200 });
    await Promise.resolve();
    const type = (ch: string) =>
      pane.term.textarea!.dispatchEvent(
        new KeyboardEvent('keypress', {
          key: ch,
          charCode: ch.charCodeAt(0),
          keyCode: ch.charCodeAt(0),
          bubbles: true,
        }),
      );
    pty.failWrite = 'PTY not found';
    type('x');
    await vi.waitFor(
      () => expect(hooks.failed).toHaveBeenCalledWith('What was typed did not reach the terminal: PTY not found'),
      WAIT,
    );
    expect(hooks.recovered).not.toHaveBeenCalled();
    pty.failWrite = null;
    type('y');
    await vi.waitFor(() => expect(hooks.recovered).toHaveBeenCalledTimes(1), WAIT);
    type('z');
    await vi.waitFor(() => expect(pty.writes).toEqual(['y', 'z']), WAIT);
    expect(hooks.recovered).toHaveBeenCalledTimes(1);
  });

  it('a dropped path that is not typed says why', async () => {
    const { hooks, drag } = setup({}, { w: 400, h: 200 });
    await Promise.resolve();
    drag({ type: 'drop', paths: ['/evil\r/x'], position: { x: 10, y: 10 } });
    await vi.waitFor(() =>
      expect(hooks.failed).toHaveBeenCalledWith('Did not type "/evil\\r/x": the path holds control characters'),
    );
  });
});

describe('drops', () => {
  it('types folders and images as paths and other files as mentions, in order, over this pane only', async () => {
    const { pty, hooks, drag } = setup({}, { w: 400, h: 200 });
    await Promise.resolve();
    pty.kinds = { '/d': 'dir', '/i.png': 'image', '/t.txt': 'file' };
    drag({ type: 'over', position: { x: 10, y: 10 } });
    expect(hooks.dragOver).toHaveBeenLastCalledWith(true);
    drag({ type: 'over', position: { x: 900, y: 10 } });
    expect(hooks.dragOver).toHaveBeenLastCalledWith(false);
    drag({ type: 'drop', paths: ['/x'], position: { x: 900, y: 10 } });
    drag({ type: 'drop', paths: ['/d', '/i.png', '/t.txt', '/evil\r/x'], position: { x: 10, y: 10 } });
    await vi.waitFor(() => expect(pty.writes).toEqual(['/d /i.png @/t.txt ']));
  });

  it('leaves a drag alone where a dialog is drawn over the pane', async () => {
    const { pty, hooks, drag, coverWith } = setup({}, { w: 400, h: 200 });
    await Promise.resolve();
    pty.kinds = { '/d': 'dir' };
    const dialog = document.createElement('div');
    dialog.setAttribute('role', 'dialog');
    document.body.appendChild(dialog);
    coverWith(dialog);
    drag({ type: 'enter', position: { x: 10, y: 10 } });
    expect(hooks.dragOver).toHaveBeenLastCalledWith(false);
    drag({ type: 'drop', paths: ['/beneath.txt'], position: { x: 10, y: 10 } });
    // Once the dialog is gone, a drop at the same point is the pane's again.
    coverWith(null);
    drag({ type: 'over', position: { x: 10, y: 10 } });
    expect(hooks.dragOver).toHaveBeenLastCalledWith(true);
    drag({ type: 'drop', paths: ['/d'], position: { x: 10, y: 10 } });
    await vi.waitFor(() => expect(pty.writes).toContain('/d '));
    expect(pty.writes).toEqual(['/d ']);
  });
});

describe('live settings', () => {
  it('keeps as many lines as a new scrollback says, in the running emulator and terminal', async () => {
    const { pty, pane, flush } = setup({ scrollback: 5000 }, { w: 400, h: 200 });
    await vi.waitFor(() => expect(pty.spawned).toHaveLength(1), WAIT);
    const lines = (n: number) => Array.from({ length: n }, (_, i) => `line ${i}\r\n`).join('');
    pane.term.write(lines(3000));
    await flush();
    expect(pane.term.buffer.active.length).toBeGreaterThan(3000);
    pane.setScrollback(1000);
    expect(pane.term.buffer.active.length).toBe(1000 + pane.term.rows);
    pane.setScrollback(2000);
    pane.term.write(lines(3000));
    await flush();
    expect(pane.term.buffer.active.length).toBe(2000 + pane.term.rows);
    expect(pty.spawned).toHaveLength(1);
    expect(pty.killed).toEqual([]);
  });
});

describe('closing', () => {
  it('kills the terminal and stops listening to it', async () => {
    const { pty, pane } = setup({}, { w: 400, h: 200 });
    await Promise.resolve();
    pane.dispose();
    expect(pty.killed).toEqual(['tab1']);
    expect(pty.out.size).toBe(0);
    expect(pty.exit.size).toBe(0);
  });
});
