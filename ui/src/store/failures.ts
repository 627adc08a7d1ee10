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
  settings: 'settings',
  search: 'search',
} as const;

export const isProjectPlace = (place: string): boolean => place.startsWith('panel:');

export function withoutProjectPlaces(failures: Record<string, string>): Record<string, string> {
  return Object.fromEntries(Object.entries(failures).filter(([place]) => !isProjectPlace(place)));
}
