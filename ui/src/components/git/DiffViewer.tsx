// The change set over the whole window: every changed file's diff in one scrolling column and
// the tree of changed files beside it (or on a tab of its own in a narrow window).
import { useEffect, useMemo, useRef, useState } from 'react';
import { ancestorFolders, buildFileTree, type TreeNode } from '../../lib/gitView';
import type { DiffFile } from '../../platform/types';
import { useAppStore } from '../../store/appStore';
import { useEscapeLayer } from '../escapeLayers';
import { Icon } from '../Icon';
import { StatusLetter } from './common';
import { FileDiff } from './FileDiff';

const WIDE = 768;

function useWindowWidth() {
  const [width, setWidth] = useState(() => window.innerWidth);
  useEffect(() => {
    const on = () => setWidth(window.innerWidth);
    window.addEventListener('resize', on);
    return () => window.removeEventListener('resize', on);
  }, []);
  return width;
}

function Tree({
  nodes,
  depth,
  open,
  toggle,
  pick,
}: {
  nodes: TreeNode[];
  depth: number;
  open: Set<string>;
  toggle: (path: string) => void;
  pick: (file: DiffFile) => void;
}) {
  return (
    <>
      {nodes.map((n) =>
        n.kind === 'folder' ? (
          <div key={`d:${n.path}`}>
            <button
              type="button"
              onClick={() => toggle(n.path)}
              className="flex w-full items-center gap-1 py-0.5 text-left text-xs text-secondary hover:bg-hover"
              style={{ paddingLeft: 8 + 12 * depth }}
            >
              <Icon name={open.has(n.path) ? 'chevron-down' : 'chevron-right'} size={12} />
              <span className="text-yellow">
                <Icon name="folder" size={12} />
              </span>
              <span className="truncate">{n.name}</span>
            </button>
            {open.has(n.path) && <Tree nodes={n.children} depth={depth + 1} open={open} toggle={toggle} pick={pick} />}
          </div>
        ) : (
          <button
            key={`f:${n.file.path}:${n.file.status}`}
            type="button"
            data-tree-file={n.file.path}
            onClick={() => pick(n.file)}
            className="flex w-full items-center gap-1 py-0.5 pr-2 text-left text-xs text-primary hover:bg-hover"
            style={{ paddingLeft: 8 + 12 * depth }}
          >
            <Icon name="file-text" size={12} />
            <span className="min-w-0 flex-1 truncate">{n.name}</span>
            <StatusLetter letter={n.file.status} />
          </button>
        ),
      )}
    </>
  );
}

export function DiffViewer() {
  const open = useAppStore((s) => s.diffViewOpen);
  const diff = useAppStore((s) => s.gitDiff);
  const loading = useAppStore((s) => s.gitDiffLoading);
  const error = useAppStore((s) => s.gitDiffError);
  const selected = useAppStore((s) => s.selectedDiffFile);
  const width = useWindowWidth();
  const [tab, setTab] = useState<'changes' | 'files'>('changes');
  const [folders, setFolders] = useState<Set<string>>(new Set());
  const column = useRef<HTMLDivElement>(null);
  const files = useMemo(() => diff?.files ?? [], [diff]);
  const tree = useMemo(() => buildFileTree(files), [files]);
  const wide = width >= WIDE;

  useEffect(() => setFolders(ancestorFolders(files)), [files]);
  const keyboard = useEscapeLayer(open, () => useAppStore.getState().setDiffViewOpen(false), false);

  const scrollTo = (path: string) => {
    const el = column.current?.querySelector<HTMLElement>(`[data-file-path="${CSS.escape(path)}"]`);
    if (el && column.current) column.current.scrollTo({ top: el.offsetTop, behavior: 'smooth' });
  };

  useEffect(() => {
    if (!open || !selected || !diff || loading) return;
    const t = setTimeout(() => scrollTo(selected), 100);
    return () => clearTimeout(t);
  }, [open, selected, diff, loading]);

  if (!open) return null;
  const close = () => useAppStore.getState().setDiffViewOpen(false);
  const toggle = (path: string) =>
    setFolders((s) => {
      const n = new Set(s);
      if (n.has(path)) n.delete(path);
      else n.add(path);
      return n;
    });
  const pick = (file: DiffFile) => {
    if (wide) return scrollTo(file.path);
    setTab('changes');
    setTimeout(() => scrollTo(file.path), 50);
  };
  // Until a change set of this project has answered there is none to show as empty: a switch
  // of project, or the first opening, shows it loading.
  const waiting = loading || (diff === null && error === null);
  const has = !waiting && files.length > 0;
  const n = files.length;

  const body = waiting ? (
    <div className="p-4 text-sm text-muted">Loading diff...</div>
  ) : !has ? (
    error ? (
      <div className="p-4 text-sm break-words text-red" data-testid="diff-error">
        {error}
      </div>
    ) : (
      <div className="p-4 text-sm text-muted">No changes to display</div>
    )
  ) : null;

  const treeColumn = (
    <div className="flex min-h-0 flex-col">
      <div className="px-3 py-2 text-xs font-medium text-secondary">Changed Files</div>
      <div className="min-h-0 flex-1 overflow-y-auto pb-2">
        <Tree nodes={tree} depth={0} open={folders} toggle={toggle} pick={pick} />
      </div>
    </div>
  );

  return (
    <div className="fixed inset-0 z-40 flex justify-end" data-testid="diff-viewer">
      <div className="absolute inset-0 bg-black/50" data-testid="diff-backdrop" onMouseDown={close} />
      <div
        ref={keyboard}
        className="diff-sheet relative flex h-full w-full max-w-[64rem] flex-col border-l border-border bg-base text-primary shadow-2xl"
      >
        <div className="flex shrink-0 items-center gap-2 border-b border-border px-3 py-2 text-sm">
          <button
            type="button"
            title="Close"
            aria-label="Back"
            onClick={close}
            className="text-muted hover:text-primary"
          >
            <Icon name="chevron-left" size={14} />
          </button>
          <span className="font-semibold">Git Diff</span>
          {diff && !loading && (
            <span className="text-xs text-secondary" data-testid="diff-summary">
              {n} {n === 1 ? 'file' : 'files'} changed <span className="text-green">+{diff.totalAdditions}</span>{' '}
              <span className="text-red">-{diff.totalDeletions}</span>
            </span>
          )}
          <span className="ml-auto flex items-center gap-2">
            <button
              type="button"
              title="Refresh"
              aria-label="Refresh"
              disabled={loading}
              onClick={() => useAppStore.getState().loadGitDiff(true)}
              className="text-muted hover:text-primary disabled:opacity-50"
            >
              <span className={loading ? 'inline-flex animate-spin' : 'inline-flex'}>
                <Icon name="refresh" size={14} />
              </span>
            </button>
            <button
              type="button"
              title="Close"
              aria-label="Close"
              onClick={close}
              className="text-muted hover:text-primary"
            >
              <Icon name="close" size={14} />
            </button>
          </span>
        </div>
        {!wide && has && (
          <div className="flex shrink-0 border-b border-border text-xs">
            {(['changes', 'files'] as const).map((t) => (
              <button
                key={t}
                type="button"
                aria-pressed={tab === t}
                onClick={() => setTab(t)}
                className={`flex-1 py-1.5 ${tab === t ? 'bg-active text-primary' : 'text-secondary hover:bg-hover'}`}
              >
                {t === 'changes' ? 'Changes' : `Files (${n})`}
              </button>
            ))}
          </div>
        )}
        {body ?? (
          <div className="flex min-h-0 flex-1">
            <div
              ref={column}
              className={`relative min-w-0 flex-1 overflow-y-auto ${!wide && tab === 'files' ? 'hidden' : ''}`}
              data-testid="diff-files"
            >
              {files.map((f, i) => (
                <FileDiff key={i} file={f} index={i} />
              ))}
            </div>
            {wide ? (
              <div className="w-[15rem] shrink-0 border-l border-border">{treeColumn}</div>
            ) : (
              tab === 'files' && <div className="min-w-0 flex-1">{treeColumn}</div>
            )}
          </div>
        )}
      </div>
    </div>
  );
}
