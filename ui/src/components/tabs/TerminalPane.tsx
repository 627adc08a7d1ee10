// One terminal pane of a tab: the emulator with its terminal, the loading overlay of the main
// pane and the drop highlight. The parent gives the pane a new key when its terminal id,
// folder or main role changes, so that the terminal is killed and spawned anew. A setting never
// does: the display settings (scrollback, font, colours) are applied to the live emulator, and
// the shell and agent-teams choices are read when a terminal is started, so a program running
// in the pane (an agent at work, an editor with unsaved text) never loses its process to them.
import '@xterm/xterm/css/xterm.css';
import './terminal.css';
import { useEffect, useRef, useState } from 'react';
import { usePrefersDark } from '../usePrefersDark';
import { getPlatformAdapter } from '../../platform/adapter';
import { errorText } from '../../lib/errors';
import { handleTerminalKey } from '../../shortcuts/commands';
import { useAppStore } from '../../store/appStore';
import { FAILURE_AT } from '../../store/failures';
import { FailureNotice } from '../FailureNotice';
import { paneBackground, resolveTerminalTheme } from '../../terminal/colors';
import { PaneController, type PaneSettings } from '../../terminal/paneController';
import { platformPaths } from '../../terminal/pathService';
import { backendPty, type PtyClient } from '../../terminal/ptyClient';

// The back end's terminals, with the end of each pane's terminal told to the store: what the
// page would type into an ended terminal is refused where the user asks for it.
const reportingPty: PtyClient = {
  ...backendPty,
  listen: (id, on) =>
    backendPty.listen(id, {
      ...on,
      exit: () => {
        on.exit();
        useAppStore.getState().setTerminalEnded(id, true);
      },
    }),
};

export interface TerminalPaneProps {
  terminalId: string;
  projectPath: string;
  sessionId: string | null;
  isMain: boolean;
  isActive: boolean;
  isFocused: boolean;
  onFocus: () => void;
}

export function TerminalPane(props: TerminalPaneProps) {
  const { terminalId, projectPath, sessionId, isMain, isActive, isFocused, onFocus } = props;
  const config = useAppStore((s) => s.config);
  const prefersDark = usePrefersDark();
  const theme = resolveTerminalTheme(config.theme, prefersDark);
  const vibrancy = Boolean(config.windowVibrancy) || document.documentElement.hasAttribute('data-vibrancy');
  const fontSize = config.fontSize ?? 14;
  const fontFamily = config.fontFamily || 'Menlo, Monaco, monospace';
  const scrollback = config.terminalScrollback ?? 1000;

  const settings: PaneSettings = {
    terminalId,
    projectPath,
    sessionId,
    isMain,
    scrollback,
    fontSize,
    fontFamily,
    theme,
    vibrancy,
    shell: config.defaultShell ?? null,
    agentTeams: Boolean(config.enableAgentTeams),
  };
  const settingsRef = useRef(settings);
  settingsRef.current = settings;
  const focusRef = useRef(onFocus);
  focusRef.current = onFocus;

  const box = useRef<HTMLDivElement>(null);
  const pane = useRef<PaneController | null>(null);
  const [loading, setLoading] = useState(isMain);
  const [dragOver, setDragOver] = useState(false);

  // The pane's failures, and those of the agent commands typed into the tab (the main pane's id
  // is the tab's); the id never changes for one pane.
  const place = FAILURE_AT.terminal(terminalId);

  useEffect(() => {
    const el = box.current;
    if (!el) return;
    const controller = new PaneController(
      el,
      () => settingsRef.current,
      {
        pty: reportingPty,
        paths: platformPaths,
        promptShown: () => setLoading(false),
        focusRequested: () => focusRef.current(),
        dragOver: setDragOver,
        shortcut: (e) => handleTerminalKey(e),
        openFile: (path, line) => getPlatformAdapter().openInEditor(path, line),
        openUrl: (url) => {
          getPlatformAdapter()
            .openUrl(url)
            .catch((e: unknown) => {
              console.error('[TerminalPane] Failed to open link:', e);
              useAppStore.getState().showFailure(place, `Could not open ${url}: ${errorText(e)}`);
            });
        },
        failed: (message) => useAppStore.getState().showFailure(place, message),
        recovered: () => useAppStore.getState().dismissFailure(place),
      },
      { active: isActive, focused: isFocused },
    );
    pane.current = controller;
    return () => {
      pane.current = null;
      controller.dispose();
      // A pane made anew for the same id (a restart) starts a terminal of its own.
      useAppStore.getState().setTerminalEnded(terminalId, false);
    };
    // The pane lives as long as this component instance; later changes arrive below.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => pane.current?.setActive(isActive), [isActive]);
  useEffect(() => pane.current?.setFocused(isFocused), [isFocused]);
  useEffect(() => pane.current?.setFont(fontSize, fontFamily), [fontSize, fontFamily]);
  useEffect(() => pane.current?.setColours(theme, vibrancy), [theme, vibrancy]);
  useEffect(() => pane.current?.setScrollback(scrollback), [scrollback]);

  return (
    <div
      className="relative h-full w-full overflow-hidden"
      style={{ background: paneBackground(theme, vibrancy) }}
      data-terminal-pane={terminalId}
    >
      <div
        ref={box}
        className={`terminal-container h-full w-full${dragOver ? ' drag-over' : ''}`}
        data-terminal-id={terminalId}
      />
      {isMain && loading && (
        <div
          className="absolute inset-0 flex items-center justify-center text-sm text-secondary"
          style={{ background: paneBackground(theme, vibrancy) }}
          data-testid="terminal-loading"
        >
          <i className="codicon codicon-loading codicon-modifier-spin mr-2" aria-hidden />
          Starting Claude Code...
        </div>
      )}
      <FailureNotice
        place={place}
        className="absolute right-2 bottom-2 left-2 z-10 rounded border border-red/40 bg-card px-2 shadow-lg"
      />
    </div>
  );
}
