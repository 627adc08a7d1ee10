// What a search hit shows: the marked part of a match, the project label, and the list's
// empty-state text.
import { folderName, isSameFolder, shortenPath } from '../../lib/paths';
import type { Tab } from '../../store/types';

export const SHOWN_MATCHES = 3;

export interface Marked {
  before: string;
  match: string;
  after: string;
}

// The first occurrence of `query` in `text`, letter case ignored, with the letters as the text
// writes them; null when there is none (or no query).
export function markFirst(text: string, query: string): Marked | null {
  if (!query) return null;
  const q = query.toLowerCase();
  const n = query.length;
  // Slices of the query's own length, so letters whose lower case is longer or shorter than
  // themselves never shift the marked range.
  for (let i = 0; i + n <= text.length; i++) {
    if (text.slice(i, i + n).toLowerCase() === q)
      return { before: text.slice(0, i), match: text.slice(i, i + n), after: text.slice(i + n) };
  }
  return null;
}

// A hit's project: the title of a tab open on it (when the user renamed that tab), else the
// folder name for the active tab's project, else the path shortened to 50 characters.
export function projectLabel(projectPath: string, tabs: Tab[], activeTab: Tab | undefined): string {
  const open = tabs.find((t) => isSameFolder(t.projectPath, projectPath));
  if (open && open.title !== folderName(open.projectPath)) return open.title;
  if (activeTab && isSameFolder(activeTab.projectPath, projectPath)) return folderName(projectPath);
  return shortenPath(projectPath, 50);
}

export function emptyText(loading: boolean, input: string): string {
  if (loading) return 'Loading...';
  return input ? 'No sessions found' : 'No recent sessions';
}

export function moreMatchesText(matchCount: number): string | null {
  return matchCount > SHOWN_MATCHES ? `+${matchCount - SHOWN_MATCHES} more matches` : null;
}
