// The Git tab of the side panel: the active project's branch with its distance to the upstream,
// then its worktrees, changes, branches and commit graph. It follows the active tab's project.
import { useLayoutEffect } from 'react';
import { useAppStore } from '../../store/appStore';
import { sectionLoadOf } from '../../store/sectionLoad';
import { GIT_LOADS } from '../../store/slices/git';
import { Icon } from '../Icon';
import { BranchSections } from './BranchSections';
import { ChangesSection } from './ChangesSection';
import { CommitsSection } from './CommitsSection';
import { WorktreesSection } from './WorktreesSection';
import { NOT_A_REPOSITORY } from './common';

function Header() {
  const status = useAppStore((s) => s.gitStatus);
  const loading = useAppStore((s) => s.gitLoading);
  const name = status?.isDetached ? '(detached)' : status?.currentBranch || '...';
  return (
    <div className="flex items-center gap-2 border-b border-border px-3 py-2 text-xs" data-testid="git-header">
      <Icon name="git-branch" size={12} />
      <span className="min-w-0 truncate font-medium text-primary" data-testid="git-branch">
        {name}
      </span>
      {status && status.ahead > 0 && (
        <span className="text-green" title={`${status.ahead} ahead`}>
          ↑{status.ahead}
        </span>
      )}
      {status && status.behind > 0 && (
        <span className="text-red" title={`${status.behind} behind`}>
          ↓{status.behind}
        </span>
      )}
      <button
        type="button"
        title="Refresh"
        aria-label="Refresh"
        disabled={loading}
        onClick={() => void useAppStore.getState().loadAllGitData()}
        className="ml-auto flex h-5 w-5 items-center justify-center rounded text-muted hover:bg-hover hover:text-primary disabled:opacity-50"
      >
        <span className={loading ? 'inline-flex animate-spin' : 'inline-flex'}>
          <Icon name="refresh" size={12} />
        </span>
      </button>
    </div>
  );
}

export function GitPanel() {
  const projectPath = useAppStore((s) => s.tabs.find((t) => t.id === s.activeTabId)?.projectPath ?? '');
  const status = useAppStore((s) => s.gitStatus);
  const loading = useAppStore((s) => s.gitLoading);
  const load = useAppStore((s) => sectionLoadOf(s, GIT_LOADS.status));

  // Before the first paint, so the panel never shows the previous state as this project's.
  useLayoutEffect(() => {
    if (!projectPath) return;
    const s = useAppStore.getState();
    void s.loadAllGitData();
    void s.startGitWatcher();
    return () => useAppStore.getState().stopGitWatcher();
  }, [projectPath]);

  if (!projectPath) return <div className="px-3 py-2 text-xs text-muted">Select a project folder</div>;
  if (!status) {
    // Until the status has answered the folder is not known to be anything.
    if (loading || (!load.loaded && load.error === null))
      return <div className="px-3 py-2 text-xs text-muted">Loading...</div>;
    const error = load.error;
    const plain = !error || error === NOT_A_REPOSITORY;
    return (
      <div className="px-3 py-3 text-xs" data-testid="git-unavailable">
        <div className="text-secondary">{NOT_A_REPOSITORY}</div>
        {!plain && <div className="mt-1 break-words text-red">{error}</div>}
        <button
          type="button"
          onClick={() => void useAppStore.getState().loadAllGitData()}
          className="mt-2 text-blue hover:underline"
        >
          Retry
        </button>
      </div>
    );
  }
  return (
    <div className="flex flex-col" data-testid="git-panel">
      <Header />
      <WorktreesSection />
      <ChangesSection />
      <BranchSections />
      <CommitsSection />
    </div>
  );
}
