// The start screen's recent projects: newest first, one entry per path, at most ten.
import { folderName } from './paths';

export interface RecentProject {
  path: string;
  name: string;
  lastOpened: string;
}

export const MAX_RECENT_PROJECTS = 10;

export function addRecentProject(
  list: readonly RecentProject[],
  path: string,
  now: Date = new Date(),
): RecentProject[] {
  const item: RecentProject = { path, name: folderName(path), lastOpened: now.toISOString() };
  return [item, ...list.filter((r) => r.path !== path)].slice(0, MAX_RECENT_PROJECTS);
}
