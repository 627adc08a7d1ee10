// The terminal's two colour themes, the pane background and the answers to the agent's
// foreground/background colour queries (OSC 10 and 11).
import type { ITheme } from '@xterm/xterm';

export type TerminalTheme = 'dark' | 'light';

const DARK: ITheme = {
  background: '#181818',
  foreground: '#cccccc',
  cursor: '#ffffff',
  cursorAccent: '#181818',
  selectionBackground: '#264f78',
  selectionForeground: '#ffffff',
  black: '#000000',
  red: '#cd3131',
  green: '#0dbc79',
  yellow: '#e5e510',
  blue: '#2472c8',
  magenta: '#bc3fbc',
  cyan: '#11a8cd',
  white: '#e5e5e5',
  brightBlack: '#666666',
  brightRed: '#f14c4c',
  brightGreen: '#23d18b',
  brightYellow: '#f5f543',
  brightBlue: '#3b8eea',
  brightMagenta: '#d670d6',
  brightCyan: '#29b8db',
  brightWhite: '#ffffff',
  scrollbarSliderBackground: '#79797966',
  scrollbarSliderHoverBackground: '#797979b3',
  scrollbarSliderActiveBackground: '#797979b3',
};

const LIGHT: ITheme = {
  background: '#f8f8f8',
  foreground: '#1a1a1a',
  cursor: '#000000',
  cursorAccent: '#f8f8f8',
  selectionBackground: '#add6ff',
  selectionForeground: '#000000',
  black: '#e8e8e8',
  red: '#c72e2e',
  green: '#008b00',
  yellow: '#795e00',
  blue: '#0550ae',
  magenta: '#a626a4',
  cyan: '#0083b2',
  white: '#383a42',
  brightBlack: '#d0d0d0',
  brightRed: '#e45649',
  brightGreen: '#50a14f',
  brightYellow: '#c18401',
  brightBlue: '#4078f2',
  brightMagenta: '#a626a4',
  brightCyan: '#0997b3',
  brightWhite: '#1a1a1a',
  scrollbarSliderBackground: '#79797966',
  scrollbarSliderHoverBackground: '#797979b3',
  scrollbarSliderActiveBackground: '#797979b3',
};

export function terminalColors(theme: TerminalTheme, vibrancy: boolean): ITheme {
  const base = theme === 'light' ? LIGHT : DARK;
  return vibrancy ? { ...base, background: 'transparent' } : { ...base };
}

// The terminal follows the configured theme like the page, except that an unknown value is
// dark here (the page makes it light).
export function resolveTerminalTheme(theme: string | undefined, prefersDark: boolean): TerminalTheme {
  if (theme === 'system') return prefersDark ? 'dark' : 'light';
  return theme === 'light' ? 'light' : 'dark';
}

// The pane's (and the terminal area's) own background; none in translucent mode.
export function paneBackground(theme: TerminalTheme, vibrancy: boolean): string | undefined {
  if (vibrancy) return undefined;
  return theme === 'light' ? '#f8f8f8' : '#181818';
}

// The reply to "OSC 10 ; ?" (foreground) or "OSC 11 ; ?" (background), terminated by BEL.
export function colourQueryReply(command: 10 | 11, theme: TerminalTheme): string {
  const colour =
    command === 11
      ? theme === 'light'
        ? 'rgb:f8f8/f8f8/f8f8'
        : 'rgb:1818/1818/1818'
      : theme === 'light'
        ? 'rgb:1a1a/1a1a/1a1a'
        : 'rgb:cccc/cccc/cccc';
  return `\x1b]${command};${colour}\x07`;
}
