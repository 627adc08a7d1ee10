// A dialog opened about a project stays that project's: it keeps the project (and the tab) it was
// opened for, acts on them whatever tab is active later, names the project in its first line,
// and closes when the active project changes while nothing of it is on its way. An action on
// its way keeps it open, so it can say how the action ended; it goes on naming its project.
import { useEffect, useRef, useState } from 'react';
import { folderName } from '../lib/paths';
import { useAppStore } from '../store/appStore';
import { activeProjectOf } from '../store/context';
import { Icon } from './Icon';

export interface BoundProject {
  project: string | null;
  tabId: string | null;
}

// Call in a dialog that is mounted only while open: the project is the one active at mount.
export function useBoundProject(close: () => void, busy = false): BoundProject {
  const [bound] = useState<BoundProject>(() => {
    const s = useAppStore.getState();
    return { project: activeProjectOf(s), tabId: s.activeTabId };
  });
  const current = useAppStore(activeProjectOf);
  const latest = useRef({ close, busy });
  latest.current = { close, busy };
  useEffect(() => {
    if (current !== bound.project && !latest.current.busy) latest.current.close();
  }, [current, bound.project]);
  return bound;
}

// Where an item that belongs to no project lives: the scope's name ("User", "Global"), the file
// or folder of that scope, and the item's own path as the tooltip. It stands in a dialog's first
// line in place of the project.
export interface ItemScope {
  name: string;
  place: string;
  path?: string;
}

// The dialog's first line: the project's folder name, its whole path as the tooltip; for an item
// of the user's own, its scope instead.
export function DialogProject({ project, scope }: { project: string | null; scope?: ItemScope }) {
  if (scope) {
    return (
      <div
        className="mt-1 flex min-w-0 items-center gap-1 text-xs text-secondary"
        title={scope.path ?? scope.place}
        data-dialog-scope={scope.name}
      >
        <Icon name="globe" size={12} />
        <span className="min-w-0 truncate">
          {scope.name} ({scope.place})
        </span>
      </div>
    );
  }
  if (!project) return null;
  return (
    <div
      className="mt-1 flex min-w-0 items-center gap-1 text-xs text-secondary"
      title={project}
      data-dialog-project={project}
    >
      <Icon name="folder" size={12} />
      <span className="min-w-0 truncate">{folderName(project)}</span>
    </div>
  );
}
