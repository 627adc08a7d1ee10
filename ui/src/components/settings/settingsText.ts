// The settings dialog's fixed choices and the small rules behind its controls: header items,
// the port field, the shown forms of the access token and address, and the platform tests
// that decide which controls appear.

export const SETTINGS_TABS = [
  ['general', 'General'],
  ['display', 'Display'],
  ['notifications', 'Notifications'],
  ['terminal', 'Terminal'],
  ['shortcuts', 'Shortcuts'],
  ['remote', 'Remote'],
] as const;
export type SettingsTab = (typeof SETTINGS_TABS)[number][0];

export const THEMES = [
  ['light', 'Light'],
  ['dark', 'Dark'],
  ['system', 'Auto'],
] as const;

export const EDITORS = [
  ['code', 'VS Code'],
  ['cursor', 'Cursor'],
  ['windsurf', 'Windsurf'],
  ['antigravity', 'Antigravity'],
  ['zed', 'Zed'],
  ['sublime', 'Sublime Text'],
  ['finder', 'Finder (Reveal in Finder)'],
  ['custom', 'Custom'],
] as const;

export const FONT_FAMILIES = [
  ['Menlo, Monaco, monospace', 'Menlo'],
  ['Monaco, Menlo, monospace', 'Monaco'],
  ['"Fira Code", Menlo, monospace', 'Fira Code'],
  ['"JetBrains Mono", Menlo, monospace', 'JetBrains Mono'],
  ['"Cascadia Code", Menlo, monospace', 'Cascadia Code'],
  ['"SF Mono", Menlo, monospace', 'SF Mono'],
] as const;

export const SHELLS = [
  ['powershell', 'PowerShell'],
  ['cmd', 'Command Prompt'],
  ['git-bash', 'Git Bash'],
  ['wsl', 'WSL'],
] as const;

export const HEADER_ITEMS = [
  ['context', 'Context %', 'Context usage with progress bar'],
  ['cost', 'Cost ($)', 'Session cost in USD'],
  ['model', 'Model', 'Current model (selectable)'],
  ['tokens', 'Tokens', 'Total input tokens'],
  ['duration', 'Duration', 'Session duration'],
  ['lines', 'Lines +/-', 'Lines added/removed'],
  ['currentDir', 'Current Dir', 'Current working directory'],
  ['projectDir', 'Project Dir', 'Project root directory'],
] as const;

const HEADER_ORDER: string[] = HEADER_ITEMS.map(([id]) => id);

// Unticking keeps the order of the rest; ticking appends and sorts by the table's order, ids
// the table does not know after all others.
export function toggleHeaderItem(items: string[], id: string, on: boolean): string[] {
  if (!on) return items.filter((x) => x !== id);
  if (items.includes(id)) return items;
  const rank = (x: string) => {
    const i = HEADER_ORDER.indexOf(x);
    return i < 0 ? HEADER_ORDER.length : i;
  };
  return [...items, id]
    .map((x, i) => [x, i] as const)
    .sort((a, b) => rank(a[0]) - rank(b[0]) || a[1] - b[1])
    .map(([x]) => x);
}

export function headerItemLabel(id: string): string {
  return HEADER_ITEMS.find(([x]) => x === id)?.[1] ?? id;
}

// The port field's text as a port: taken as a whole number; anything that is not one, or not a
// port, is 0 (the server picks one).
export function parsePort(text: string): number {
  const n = Number.parseInt(text, 10);
  return Number.isInteger(n) && n >= 0 && n <= 65535 ? n : 0;
}

// The token as shown: its first 8 characters, "..." and its last 4.
export function tokenPreview(token: string): string {
  return `${token.slice(0, 8)}...${token.slice(-4)}`;
}

export function quickAccessUrl(url: string, token: string): string {
  return `${url}?token=${token}`;
}

export function quickAccessPreview(url: string, token: string): string {
  return `${url}?token=${token.slice(0, 4)}...`;
}

// "Scrollback Lines: {n}" with the locale's digit grouping.
export function scrollbackLabel(n: number, locale?: string): string {
  return `Scrollback Lines: ${n.toLocaleString(locale)}`;
}

const platformName = () => (typeof navigator !== 'undefined' ? (navigator.platform ?? '') : '');
export const isWindowsPlatform = (): boolean => /win/i.test(platformName());

// The product's guide to remote access (its site's address is a release setting, like the feed's).
export const REMOTE_GUIDE_URL = 'https://marnel.invalid/docs/remote-access';
