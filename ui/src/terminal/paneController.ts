// One terminal pane's emulator and its terminal: spawns at the first real size, streams output
// in, sends input out, keeps the size in step (debounced) without losing the reading position,
// answers colour queries, links file paths and URLs, types dropped files, and kills the
// terminal when the pane goes away.
import { FitAddon } from '@xterm/addon-fit';
import { Unicode11Addon } from '@xterm/addon-unicode11';
import { WebLinksAddon } from '@xterm/addon-web-links';
import { WebglAddon } from '@xterm/addon-webgl';
import { Terminal, type IDisposable } from '@xterm/xterm';
import { errorText } from '../lib/errors';
import { overlayOpen, whenNoOverlay } from '../lib/overlayStack';
import { colourQueryReply, terminalColors, type TerminalTheme } from './colors';
import { dragPosition, dropTarget, elementAt, listenDragDrop, textForDrop, type DragDropPayload } from './drops';
import { createFileLinkProvider, resolveLinkPath, type PathService } from './fileLinks';
import type { PtyClient } from './ptyClient';
import { outputFrames } from './outputFrames';
import { noteOutput, registerTerminal } from './registry';
import { noteUserInput } from './typing';
import { TransparentBlackRewriter } from './vibrancy';

export const RESIZE_DEBOUNCE_MS = 500;
export const PROMPT_TIMEOUT_MS = 10_000;

export interface PaneSettings {
  terminalId: string;
  projectPath: string;
  sessionId: string | null;
  isMain: boolean;
  scrollback: number;
  fontSize: number;
  fontFamily: string;
  theme: TerminalTheme;
  vibrancy: boolean;
  shell: string | null;
  agentTeams: boolean;
}

export interface PaneHooks {
  pty: PtyClient;
  paths: PathService;
  // The pane hides its loading overlay.
  promptShown(): void;
  // A click in the pane: it becomes its tab's focused split.
  focusRequested(): void;
  // A file drag hovers over the pane (true) or not (false).
  dragOver(over: boolean): void;
  // A key with Ctrl or the meta key; true when it ran an action and must not reach the terminal.
  shortcut(e: KeyboardEvent): boolean;
  openFile(path: string, line?: number): Promise<void>;
  openUrl(url: string): void;
  // Something the user did in the pane failed (typing reached no terminal, a link did not
  // open): the pane shows the message. `recovered`: typing reaches the terminal again.
  failed(message: string): void;
  recovered(): void;
  // Tests replace the measurement (the default measures the rendered cell size).
  proposeDimensions?: () => { cols: number; rows: number } | undefined;
  listenDragDrop?: (handler: (p: DragDropPayload) => void) => () => void;
  // The element drawn topmost at a point of the page (the default asks the document).
  elementAt?: (pos: { x: number; y: number }) => Element | null;
}

interface ReadingPosition {
  viewportY: number;
  baseY: number;
  atBottom: boolean;
}

export class PaneController {
  readonly term: Terminal;
  private readonly fitAddon = new FitAddon();
  private webgl: WebglAddon | null = null;
  private spawned = false;
  private lastSent = { cols: 0, rows: 0 };
  private fitAllowed = true;
  private saved: ReadingPosition | null = null;
  private savePending = false;
  private prompt = false;
  private resizePending = false;
  private resizeTimer: ReturnType<typeof setTimeout> | null = null;
  private promptTimer: ReturnType<typeof setTimeout> | null = null;
  private active: boolean;
  private focused: boolean;
  private subscriptions: Array<() => void> = [];
  private cleanups: Array<() => void> = [];
  private disposed = false;
  private readonly decoder = new TextDecoder();
  private readonly rewriter = new TransparentBlackRewriter();
  private swallowedKeyDown = false;
  private writeFailed = false;
  private readonly createdTheme: TerminalTheme;
  private keyboardWait: (() => void) | null = null;

  constructor(
    private readonly container: HTMLElement,
    private readonly settings: () => PaneSettings,
    private readonly hooks: PaneHooks,
    state: { active: boolean; focused: boolean },
  ) {
    const s = settings();
    this.active = state.active;
    this.focused = state.focused;
    this.createdTheme = s.theme;
    this.term = new Terminal({
      fontFamily: s.fontFamily,
      fontSize: s.fontSize,
      lineHeight: 1.2,
      scrollback: s.scrollback,
      cursorStyle: 'block',
      cursorBlink: true,
      allowTransparency: s.vibrancy,
      allowProposedApi: true,
      theme: terminalColors(s.theme, s.vibrancy),
    });
    this.term.open(container);
    this.term.loadAddon(this.fitAddon);
    this.term.loadAddon(new Unicode11Addon());
    this.term.unicode.activeVersion = '11';
    this.term.loadAddon(new WebLinksAddon((_e, uri) => hooks.openUrl(uri)));
    this.loadWebgl();
    this.cleanups.push(registerTerminal(s.terminalId, this.term));

    this.answerColourQuery(10);
    this.answerColourQuery(11);
    this.own(this.term.registerLinkProvider(createFileLinkProvider(this.term, (p, l) => this.openLink(p, l))));
    this.term.attachCustomKeyEventHandler((e) => this.onKey(e));
    this.own(
      this.term.onData((data) => {
        noteUserInput();
        // The pane typed into is the one worked in, whichever has the focus: its echo goes first.
        outputFrames.setFront(this.id);
        this.write(data);
      }),
    );
    // Output scrolls the view a line at a time (half a million times for `seq 1 500000`): the
    // position is taken once the write that scrolled has been parsed, not at every line.
    this.own(
      this.term.onScroll(() => {
        if (!this.fitAllowed || this.savePending) return;
        this.savePending = true;
        queueMicrotask(() => {
          this.savePending = false;
          if (this.fitAllowed && !this.disposed) this.saved = this.position();
        });
      }),
    );

    this.watchSize();
    this.watchVisibility();
    this.watchDensity();
    this.watchDrops();
    this.on(container, 'copy', (e) => this.onCopy(e as ClipboardEvent));
    this.on(container, 'mousedown', () => {
      this.term.focus();
      hooks.focusRequested();
    });
    if (this.hasSize()) void this.spawn();
    // The focused pane of the active tab takes the keyboard at once.
    if (this.active && this.focused) {
      this.takeKeyboard();
      outputFrames.setFront(this.id);
    }
  }

  get id(): string {
    return this.settings().terminalId;
  }

  // ---- spawning, output, exit

  private async spawn(): Promise<void> {
    if (this.spawned || this.disposed || !this.hasSize()) return;
    const d = this.propose();
    if (!d || d.cols < 2 || d.rows < 2) return;
    this.fit(true);
    const s = this.settings();
    this.spawned = true;
    this.lastSent = { cols: this.term.cols, rows: this.term.rows };
    for (const stop of this.subscriptions) stop();
    this.subscriptions = [
      this.hooks.pty.listen(s.terminalId, {
        arrived: (bytes) => this.watchPrompt(bytes),
        output: (bytes, parsed) => this.output(bytes, parsed),
        exit: () => this.term.write('\r\n[Process exited]'),
      }),
    ];
    try {
      await this.hooks.pty.spawn({
        id: s.terminalId,
        cols: this.term.cols,
        rows: this.term.rows,
        cwd: s.projectPath || null,
        args: s.isMain ? null : ['--shell-only'],
        sessionId: s.isMain ? s.sessionId : null,
        defaultShell: s.shell,
        enableAgentTeams: s.isMain ? s.agentTeams : false,
      });
      if (this.disposed) return;
      if (s.isMain && !this.prompt) this.promptTimer = setTimeout(() => this.showPrompt(), PROMPT_TIMEOUT_MS);
    } catch (e) {
      if (this.disposed) return;
      console.error('Failed to spawn PTY:', e);
      this.term.write(`Error spawning shell: ${String(e)}\r\n`);
      this.spawned = false;
      this.showPrompt();
    }
  }

  private output(bytes: Uint8Array, parsed: () => void = () => {}): void {
    if (this.disposed) return parsed();
    const b = this.term.buffer.active;
    const inactive = !this.active;
    const wasAtBottom = b.viewportY >= b.baseY;
    const top = b.viewportY;
    noteOutput(this.id, bytes);
    const data = this.settings().vibrancy ? this.rewriter.push(this.decoder.decode(bytes, { stream: true })) : bytes;
    this.term.write(data, () => {
      parsed();
      if (inactive && !wasAtBottom && !this.disposed) this.term.scrollToLine(top);
    });
  }

  // Main pane: the agent's prompt counts as shown at the first chunk read with "╭" or ">" or
  // more than 100 bytes.
  private watchPrompt(bytes: Uint8Array): void {
    if (this.disposed || !this.settings().isMain || this.prompt) return;
    const text = new TextDecoder().decode(bytes);
    if (text.includes('╭') || text.includes('>') || bytes.length > 100) this.showPrompt();
  }

  private showPrompt(): void {
    if (this.promptTimer) clearTimeout(this.promptTimer);
    this.promptTimer = null;
    if (this.prompt) return;
    this.prompt = true;
    this.hooks.promptShown();
  }

  private write(data: string): void {
    this.hooks.pty.write(this.id, data).then(
      () => {
        if (!this.writeFailed || this.disposed) return;
        this.writeFailed = false;
        this.hooks.recovered();
      },
      (e) => {
        console.error('[TerminalPane] Failed to write to PTY:', e);
        if (this.disposed) return;
        this.writeFailed = true;
        this.hooks.failed(`What was typed did not reach the terminal: ${errorText(e)}`);
      },
    );
  }

  private answerColourQuery(command: 10 | 11): void {
    this.own(
      this.term.parser.registerOscHandler(command, (payload) => {
        if (payload !== '?') return false;
        this.write(colourQueryReply(command, this.createdTheme));
        return true;
      }),
    );
  }

  // ---- keys, links, copy, drops

  private onKey(e: KeyboardEvent): boolean {
    if (e.type === 'keypress') return !this.swallowedKeyDown;
    if (e.type !== 'keydown') return true;
    this.swallowedKeyDown = false;
    if (e.key === 'Enter' && e.shiftKey && !e.ctrlKey && !e.altKey && !e.metaKey) {
      this.write('\n');
      this.swallowedKeyDown = true;
      return false;
    }
    if (!e.ctrlKey && !e.metaKey) return true;
    if (this.hooks.shortcut(e)) {
      e.preventDefault();
      this.swallowedKeyDown = true;
      return false;
    }
    return true;
  }

  private async openLink(path: string, line?: number): Promise<void> {
    try {
      const full = await resolveLinkPath(path, this.settings().projectPath, this.hooks.paths);
      if (!(await this.hooks.pty.checkFileExists(full))) return;
      await this.hooks.openFile(full, line);
    } catch (e) {
      console.error('[FilePathLinkProvider] Failed to open file:', e);
      if (!this.disposed) this.hooks.failed(`Could not open ${path}: ${errorText(e)}`);
    }
  }

  private onCopy(e: ClipboardEvent): void {
    if (!this.term.hasSelection() || !e.clipboardData) return;
    const text = this.term
      .getSelection()
      .split('\n')
      .map((l) => l.replace(/[ \t]+$/, ''))
      .join('\n');
    e.clipboardData.setData('text/plain', text);
    e.preventDefault();
  }

  private watchDrops(): void {
    try {
      const listenFn = this.hooks.listenDragDrop ?? listenDragDrop;
      this.cleanups.push(listenFn((p) => this.onDrag(p)));
    } catch (e) {
      console.error('Failed to setup drag-drop listener:', e);
    }
  }

  private onDrag(p: DragDropPayload): void {
    // The pane's box is not enough: a dialog or overlay drawn over the pane there takes the drop.
    const target = dropTarget((this.hooks.elementAt ?? elementAt)(dragPosition(p)));
    const inside = target?.kind === 'pane' && target.id === this.id;
    if (p.type === 'enter' || p.type === 'over') return this.hooks.dragOver(inside);
    this.hooks.dragOver(false);
    if (p.type !== 'drop' || !inside || !p.paths?.length) return;
    const refused = (path: string) => {
      if (!this.disposed) this.hooks.failed(`Did not type ${JSON.stringify(path)}: the path holds control characters`);
    };
    void textForDrop(p.paths, this.hooks.pty, refused).then((text) => {
      if (text && !this.disposed) this.write(text);
    });
  }

  // ---- size

  private hasSize(): boolean {
    return this.container.clientWidth > 0 && this.container.clientHeight > 0;
  }

  private propose(): { cols: number; rows: number } | undefined {
    if (this.hooks.proposeDimensions) return this.hooks.proposeDimensions();
    const d = this.fitAddon.proposeDimensions();
    if (!d || !Number.isFinite(d.cols) || !Number.isFinite(d.rows)) return undefined;
    return { cols: d.cols, rows: d.rows };
  }

  private position(): ReadingPosition {
    const b = this.term.buffer.active;
    return { viewportY: b.viewportY, baseY: b.baseY, atBottom: b.viewportY >= b.baseY };
  }

  // Fits the emulator to the container, keeping the line the user was reading at the top.
  fit(forced = false): void {
    if ((!this.fitAllowed && !forced) || !this.hasSize()) return;
    const dims = this.propose();
    if (!dims || (dims.cols === this.term.cols && dims.rows === this.term.rows)) return;
    const b = this.term.buffer.active;
    let pos = this.position();
    if (pos.viewportY === 0 && b.baseY > 0 && this.saved && this.saved.viewportY > 0) pos = this.saved;
    const marker = this.term.registerMarker(pos.viewportY - (b.baseY + b.cursorY));
    this.term.resize(Math.max(dims.cols, 1), Math.max(dims.rows, 1));
    const after = this.term.buffer.active;
    if (pos.atBottom) this.term.scrollToBottom();
    else if (marker && !marker.isDisposed && marker.line >= 0)
      this.term.scrollToLine(Math.min(marker.line, after.baseY));
    else this.term.scrollToLine(Math.max(0, Math.min(after.baseY - (pos.baseY - pos.viewportY), after.baseY)));
    marker?.dispose();
    this.saved = this.position();
  }

  sendSize(): void {
    const { cols, rows } = this.term;
    if (cols < 2 || rows < 2 || (cols === this.lastSent.cols && rows === this.lastSent.rows)) return;
    this.lastSent = { cols, rows };
    this.hooks.pty.resize(this.id, cols, rows).catch((e) => console.error('[TerminalPane] Failed to resize PTY:', e));
  }

  private restorePosition(): void {
    const b = this.term.buffer.active;
    const s = this.saved;
    if (!s || b.viewportY !== 0 || s.viewportY <= 0 || b.baseY <= 0) return;
    if (s.atBottom) this.term.scrollToBottom();
    else this.term.scrollToLine(Math.min(s.viewportY, b.baseY));
  }

  private settleResize(): void {
    if (this.resizeTimer) clearTimeout(this.resizeTimer);
    this.resizeTimer = null;
    this.resizePending = false;
    if (!this.hasSize()) return;
    if (!this.spawned) void this.spawn();
    this.fit(true);
    this.sendSize();
  }

  private watchSize(): void {
    const ro = new ResizeObserver(() => {
      if (this.disposed) return;
      if (!this.spawned) {
        if (this.hasSize()) void this.spawn();
        return;
      }
      this.resizePending = true;
      if (this.resizeTimer) clearTimeout(this.resizeTimer);
      this.resizeTimer = setTimeout(() => this.settleResize(), RESIZE_DEBOUNCE_MS);
    });
    ro.observe(this.container);
    this.cleanups.push(() => ro.disconnect());
    this.on(document, 'pointerup', () => {
      if (this.resizePending) this.settleResize();
    });
  }

  // ---- visibility and focus

  private canFit(): boolean {
    return this.active && document.visibilityState !== 'hidden' && document.hasFocus();
  }

  // Also draws the whole screen again: a web view may drop the picture of a canvas that was not
  // on view (WebKitGTK does), and the renderer draws only when a row changes, so a pane nothing
  // writes to (a shell waiting beside the one in use) would stay blank until clicked.
  private refit(): void {
    requestAnimationFrame(() => {
      if (this.disposed) return;
      this.fit();
      this.sendSize();
      this.restorePosition();
      this.term.refresh(0, this.term.rows - 1);
    });
  }

  private visibilityChanged(): void {
    const can = this.canFit();
    if (!can && this.fitAllowed) {
      this.saved = this.position();
      this.fitAllowed = false;
    } else if (can && !this.fitAllowed) {
      this.fitAllowed = true;
      this.refit();
    }
  }

  private watchVisibility(): void {
    const check = () => this.visibilityChanged();
    this.on(window, 'focus', check);
    this.on(window, 'blur', check);
    this.on(document, 'visibilitychange', check);
  }

  setActive(active: boolean): void {
    if (active === this.active) return;
    this.active = active;
    this.visibilityChanged();
    if (active && this.focused) outputFrames.setFront(this.id);
    if (active && this.spawned) this.refit();
  }

  setFocused(focused: boolean): void {
    if (focused === this.focused) return;
    this.focused = focused;
    if (!this.active) return;
    if (focused) outputFrames.setFront(this.id);
    if (!focused) {
      this.saved = this.position();
      this.fitAllowed = false;
    } else {
      this.fitAllowed = true;
      this.takeKeyboard();
      this.restorePosition();
    }
  }

  // The pane takes the keyboard, unless an overlay holds it (the pane of a tab switched to
  // beneath the diff viewer): then once the last overlay has closed, if the pane is still the one
  // worked in and the overlay gave the keyboard to nothing else.
  private takeKeyboard(): void {
    this.keyboardWait?.();
    this.keyboardWait = null;
    if (!overlayOpen()) return this.term.focus();
    this.keyboardWait = whenNoOverlay(() => {
      this.keyboardWait = null;
      const now = document.activeElement;
      if (this.disposed || !this.active || !this.focused || (now !== null && now !== document.body)) return;
      this.term.focus();
    });
  }

  // ---- rendering

  private loadWebgl(): void {
    try {
      const addon = new WebglAddon();
      addon.onContextLoss(() => {
        addon.dispose();
        if (this.webgl === addon) this.webgl = null;
        this.term.refresh(0, this.term.rows - 1);
      });
      this.term.loadAddon(addon);
      this.webgl = addon;
    } catch (e) {
      console.warn('WebGL renderer unavailable, falling back to canvas', e);
      this.webgl = null;
    }
  }

  private watchDensity(): void {
    let stop = () => {};
    const watch = () => {
      const mq = window.matchMedia(`(resolution: ${window.devicePixelRatio}dppx)`);
      const changed = () => {
        stop();
        if (this.disposed) return;
        if (this.webgl) {
          this.webgl.dispose();
          this.webgl = null;
          this.loadWebgl();
        }
        this.term.refresh(0, this.term.rows - 1);
        watch();
      };
      mq.addEventListener?.('change', changed);
      stop = () => mq.removeEventListener?.('change', changed);
    };
    watch();
    this.cleanups.push(() => stop());
  }

  setFont(size: number, family: string): void {
    if (this.term.options.fontSize === size && this.term.options.fontFamily === family) return;
    this.term.options.fontSize = size;
    this.term.options.fontFamily = family;
    this.term.clearTextureAtlas();
    this.fit(true);
    this.sendSize();
  }

  // The emulator keeps that many lines from now on (fewer drops the oldest at once); the
  // terminal and whatever runs in it go on untouched.
  setScrollback(lines: number): void {
    if (this.term.options.scrollback === lines) return;
    this.term.options.scrollback = lines;
  }

  setColours(theme: TerminalTheme, vibrancy: boolean): void {
    this.term.options.allowTransparency = vibrancy;
    this.term.options.theme = terminalColors(theme, vibrancy);
  }

  // ---- lifetime

  private own(d: IDisposable): void {
    this.cleanups.push(() => d.dispose());
  }

  private on(target: EventTarget, type: string, fn: (e: Event) => void): void {
    target.addEventListener(type, fn);
    this.cleanups.push(() => target.removeEventListener(type, fn));
  }

  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    this.keyboardWait?.();
    outputFrames.leaveFront(this.id);
    if (this.resizeTimer) clearTimeout(this.resizeTimer);
    if (this.promptTimer) clearTimeout(this.promptTimer);
    for (const c of this.cleanups.splice(0)) c();
    for (const stop of this.subscriptions.splice(0)) stop();
    this.hooks.pty.kill(this.id).catch((e) => console.error('[TerminalPane] Failed to kill PTY:', e));
    this.term.dispose();
  }
}
