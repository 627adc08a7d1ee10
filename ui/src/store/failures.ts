// Where a user's failed action is shown: the place it was started from, so a failure never
// looks like nothing happened. A place's failure stays until it is dismissed or the next action
// started there works; the side panel's places belong to the active project and go with it.
export const FAILURE_AT = {
  sessions: 'panel:sessions',
  mcp: 'panel:mcp',
  skills: 'panel:skills',
  mcpRegistry: 'panel:mcp-registry',
  skillsCatalogue: 'panel:skills-catalogue',
  diffFile: (path: string) => `panel:diff:${path}`,
  // A terminal pane: what was typed or opened from it, and the agent commands of its tab
  // (written into the tab's main pane, whose id is the tab's).
  terminal: (terminalId: string) => `terminal:${terminalId}`,
  start: (tabId: string) => `start:${tabId}`,
  // The tab bar: closing a tab. A tab's panes: closing one of its shell panes.
  tabs: 'tabs',
  panes: (tabId: string) => `panes:${tabId}`,
  settings: 'settings',
  search: 'search',
} as const;

// What the user can do from a failure's notice: a button beside its text.
export interface FailureAction {
  label: string;
  run: () => unknown;
}

// A failure that comes with a way on; the notice where it is shown offers `action`.
export class FailureWithAction extends Error {
  constructor(
    message: string,
    readonly action: FailureAction,
  ) {
    super(message);
  }
}

export const actionOf = (e: unknown): FailureAction | undefined =>
  e instanceof FailureWithAction ? e.action : undefined;

export const isProjectPlace = (place: string): boolean => place.startsWith('panel:');

export function withoutProjectPlaces(failures: Record<string, string>): Record<string, string> {
  return Object.fromEntries(Object.entries(failures).filter(([place]) => !isProjectPlace(place)));
}
