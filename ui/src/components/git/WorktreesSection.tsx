// The project's worktrees: open one in a tab, create one in a chosen folder, delete a linked one
// after a confirmation that can also delete its branch.
import { useState } from 'react';
import { errorText } from '../../lib/errors';
import { changeCount, dropOneSlash, lastPathPart } from '../../lib/gitView';
import type { GitWorktree } from '../../platform/types';
import { useAppStore } from '../../store/appStore';
import { Icon } from '../Icon';
import { CollapsibleSection } from '../panel/CollapsibleSection';
import { GIT_LOADS } from '../../store/slices/git';
import { SectionContent } from '../panel/SectionContent';
import { ErrorBox, Modal } from './Modal';
import { RemoveButton } from '../RemoveButton';
import { buttonClass } from '../Button';
import { DialogProject, useBoundProject } from '../boundProject';

const label = (w: GitWorktree) => w.branch || lastPathPart(w.path);

function openWorktree(path: string) {
  const s = useAppStore.getState();
  const target = dropOneSlash(path);
  const tab = s.tabs.find((t) => dropOneSlash(t.projectPath) === target);
  if (tab) s.setActiveTab(tab.id);
  else void s.createTab(path);
}

// Deletes a worktree of the repository it was opened for.
function DeleteDialog({ worktree, onClose }: { worktree: GitWorktree; onClose: () => void }) {
  const [alsoBranch, setAlsoBranch] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const { project } = useBoundProject(onClose, busy);
  const remove = async () => {
    setBusy(true);
    try {
      await useAppStore
        .getState()
        .deleteWorktree(worktree.path, alsoBranch && worktree.branch ? worktree.branch : null, project);
      onClose();
    } catch (e) {
      setError(errorText(e));
      setBusy(false);
    }
  };
  return (
    <Modal title="Delete Worktree" width="w-96" testId="worktree-delete-backdrop" onClose={onClose}>
      <DialogProject project={project} />
      <div className="mt-3 flex min-w-0 items-center gap-2 rounded border border-border bg-base px-2 py-1 text-xs">
        <span className="shrink-0 font-medium">{label(worktree)}</span>
        {/* Cut at the left so the end of the path stays visible. */}
        <span
          className="min-w-0 truncate text-muted"
          style={{ direction: 'rtl', textAlign: 'left' }}
          title={worktree.path}
        >
          &lrm;{worktree.path}&lrm;
        </span>
      </div>
      {error ? (
        <ErrorBox text={error} />
      ) : (
        <div className="mt-3 flex flex-col gap-2 text-xs">
          <label className="flex items-center gap-2 text-muted">
            <input type="checkbox" checked disabled readOnly /> Remove worktree folder
          </label>
          <label className="flex items-center gap-2">
            <input type="checkbox" checked={alsoBranch} onChange={(e) => setAlsoBranch(e.target.checked)} /> Also delete
            branch
          </label>
        </div>
      )}
      <div className="mt-4 flex justify-end gap-2">
        <button type="button" onClick={onClose} className={buttonClass('plain')}>
          {error ? 'Close' : 'Cancel'}
        </button>
        {!error && (
          <button type="button" disabled={busy} onClick={() => void remove()} className={buttonClass('danger')}>
            {busy ? 'Deleting...' : 'Delete'}
          </button>
        )}
      </div>
    </Modal>
  );
}

export function WorktreesSection() {
  const worktrees = useAppStore((s) => s.gitWorktrees);
  const status = useAppStore((s) => s.gitStatus);
  const projectPath = useAppStore((s) => s.tabs.find((t) => t.id === s.activeTabId)?.projectPath ?? '');
  const [creating, setCreating] = useState(false);
  const [createError, setCreateError] = useState<string | null>(null);
  const [deleting, setDeleting] = useState<GitWorktree | null>(null);
  const active = dropOneSlash(projectPath);
  const changes = changeCount(status);

  const create = async () => {
    setCreateError(null);
    setCreating(true);
    try {
      await useAppStore.getState().createWorktree();
    } catch (e) {
      setCreateError(errorText(e));
    } finally {
      setCreating(false);
    }
  };

  return (
    <CollapsibleSection id="git-worktrees" title="Worktrees" count={worktrees.length}>
      <SectionContent id={GIT_LOADS.worktrees} empty={worktrees.length === 0} emptyText="No worktrees">
        <ul>
          {worktrees.map((w) => {
            const isActive = dropOneSlash(w.path) === active;
            return (
              <li
                key={w.path}
                data-worktree={w.path}
                className="group flex items-center gap-2 px-3 py-1 text-xs hover:bg-hover"
              >
                <button
                  type="button"
                  onClick={() => openWorktree(w.path)}
                  className="flex min-w-0 flex-1 items-center gap-2 text-left"
                  title={w.path}
                >
                  <Icon name="folder" size={12} />
                  <span className="min-w-0 truncate text-primary">{label(w)}</span>
                  <span className={isActive ? 'text-green' : 'text-muted'}>{isActive ? '●' : '○'}</span>
                  {isActive && changes > 0 && (
                    <span className="text-yellow" title={`${changes} changes`}>
                      {changes}
                    </span>
                  )}
                  {w.isLocked && <Icon name="lock" size={12} title="Locked" />}
                </button>
                {!isActive && !w.isMain && <RemoveButton label="Delete worktree" onClick={() => setDeleting(w)} />}
              </li>
            );
          })}
        </ul>
      </SectionContent>
      <div className="px-3 pt-1">
        <button
          type="button"
          disabled={creating}
          onClick={() => void create()}
          className="flex w-full items-center justify-center gap-1 rounded border border-border py-1 text-xs text-secondary hover:bg-hover hover:text-primary disabled:opacity-60"
        >
          {creating ? '...' : '+'} {creating ? 'Creating...' : 'New Worktree'}
        </button>
      </div>
      {createError && (
        <div
          className="mx-3 mt-2 rounded border border-red/40 bg-red/10 px-2 py-1 text-xs break-words text-red"
          data-testid="worktree-error"
        >
          {createError}
          <button type="button" onClick={() => setCreateError(null)} className="ml-2 underline">
            Dismiss
          </button>
        </div>
      )}
      {deleting && <DeleteDialog worktree={deleting} onClose={() => setDeleting(null)} />}
    </CollapsibleSection>
  );
}
