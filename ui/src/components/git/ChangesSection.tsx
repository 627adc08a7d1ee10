// The changed files: staged, then unstaged, then untracked, each opening the diff viewer at the
// file; and the buttons that open the diff viewer and the commit dialog.
import type { ReactNode } from 'react';
import { changeCount, unquoteGitPath } from '../../lib/gitView';
import { useAppStore } from '../../store/appStore';
import { Icon } from '../Icon';
import { CollapsibleSection } from '../panel/CollapsibleSection';
import { GIT_LOADS } from '../../store/slices/git';
import { SectionContent } from '../panel/SectionContent';
import { StatusLetter } from './common';

function Row({ path, kind, children }: { path: string; kind: string; children: ReactNode }) {
  // git quotes unusual names in its status; the viewer knows files by the name itself.
  const name = unquoteGitPath(path);
  return (
    <li>
      <button
        type="button"
        data-change={kind}
        data-path={name}
        onClick={() => useAppStore.getState().openDiffForFile(name)}
        className="flex w-full items-center gap-2 px-3 py-0.5 text-left text-xs hover:bg-hover"
      >
        <span className="min-w-0 flex-1 truncate text-primary" title={name}>
          {name}
        </span>
        {children}
      </button>
    </li>
  );
}

export function ChangesSection() {
  const status = useAppStore((s) => s.gitStatus);
  const count = changeCount(status);
  const { setDiffViewOpen, setCommitModalOpen } = useAppStore.getState();
  return (
    <CollapsibleSection id="git-changes" title="Changes" count={count}>
      <SectionContent id={GIT_LOADS.status} empty={!status || count === 0} emptyText="No changes">
        <ul data-testid="git-changes">
          {status?.staged.map((f, i) => (
            <Row key={`s${i}`} path={f.path} kind="staged">
              <span className="shrink-0 font-mono text-green">S</span>
              <StatusLetter letter={f.status} />
            </Row>
          ))}
          {status?.unstaged.map((f, i) => (
            <Row key={`u${i}`} path={f.path} kind="unstaged">
              <StatusLetter letter={f.status} />
            </Row>
          ))}
          {status?.untracked.map((p, i) => (
            <Row key={`n${i}`} path={p} kind="untracked">
              <span className="shrink-0 font-mono text-muted" title="Untracked">
                ?
              </span>
            </Row>
          ))}
        </ul>
      </SectionContent>
      <div className="flex gap-2 px-3 pt-2">
        <button
          type="button"
          onClick={() => setDiffViewOpen(true)}
          className="flex flex-1 items-center justify-center gap-1 rounded border border-border py-1 text-xs text-secondary hover:bg-hover hover:text-primary"
        >
          <Icon name="diff" size={12} /> Diff
        </button>
        <button
          type="button"
          onClick={() => setCommitModalOpen(true)}
          className="flex flex-1 items-center justify-center gap-1 rounded border border-border py-1 text-xs text-secondary hover:bg-hover hover:text-primary"
        >
          <Icon name="git-commit" size={12} /> Commit
        </button>
      </div>
    </CollapsibleSection>
  );
}
