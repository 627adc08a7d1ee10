// The latest commits as a graph of lanes beside one row per commit (short hash, reference
// badges, subject, age), and the switch between the current branch and all branches.
import { memo, useMemo } from 'react';
import { edgePath, layoutGraph, LINE_WIDTH, NODE_RADIUS, ROW_HEIGHT, laneX, rowY } from '../../lib/gitGraph';
import { commitAge, visibleRefs } from '../../lib/gitView';
import type { GitCommit, GitRef } from '../../platform/types';
import { useAppStore } from '../../store/appStore';
import { CollapsibleSection } from '../panel/CollapsibleSection';
import { GIT_LOADS } from '../../store/slices/git';
import { SectionContent } from '../panel/SectionContent';

const BADGE: Record<string, string> = {
  branch: 'bg-green/15 text-green',
  tag: 'bg-yellow/15 text-yellow',
  remote: 'bg-purple/15 text-purple',
  head: 'bg-red/15 text-red',
};

function Badge({ r }: { r: GitRef }) {
  const current = r.refType === 'branch' && r.isCurrent;
  return (
    <span
      className={`min-w-0 shrink truncate rounded px-1 text-[10px] leading-4 ${BADGE[r.refType] ?? 'bg-hover text-muted'} ${r.isCurrent ? 'font-bold' : ''}`}
      title={`${r.refType}: ${r.name}`}
      data-ref={r.name}
    >
      {current ? '*' : ''}
      {r.refType === 'head' ? 'HEAD' : r.name}
    </span>
  );
}

const CommitRow = memo(function CommitRow({ commit }: { commit: GitCommit }) {
  const refs = visibleRefs(commit);
  return (
    <li className="flex items-center gap-1.5 pr-3 text-xs" style={{ height: ROW_HEIGHT }} data-commit={commit.hash}>
      <span className="shrink-0 font-mono text-blue">{commit.shortHash}</span>
      {/* Long reference names give way first: the badges shrink (each cut with an ellipsis,
          its full name in its tooltip) so that the subject keeps room and the age stays in. */}
      {refs.length > 0 && (
        <span className="flex min-w-0 max-w-[40%] shrink-[4] gap-1 overflow-hidden">
          {refs.map((r, i) => (
            <Badge key={i} r={r} />
          ))}
        </span>
      )}
      <span className="min-w-12 flex-1 truncate text-primary" title={commit.message}>
        {commit.message}
      </span>
      <span className="shrink-0 text-muted">{commitAge(commit.date)}</span>
    </li>
  );
});

function Graph({ commits }: { commits: GitCommit[] }) {
  const layout = useMemo(() => layoutGraph(commits), [commits]);
  return (
    <div className="flex">
      <svg width={layout.width} height={layout.height} className="shrink-0" data-testid="commit-graph">
        {layout.edges.map((e, i) => (
          <path key={i} d={edgePath(e)} stroke={e.color} strokeWidth={LINE_WIDTH} fill="none" />
        ))}
        {layout.nodes.map((n) => (
          <circle
            key={n.row}
            cx={laneX(n.column)}
            cy={rowY(n.row)}
            r={NODE_RADIUS}
            fill={n.color}
            data-column={n.column}
          />
        ))}
      </svg>
      <ul className="min-w-0 flex-1">
        {commits.map((c) => (
          <CommitRow key={c.hash} commit={c} />
        ))}
      </ul>
    </div>
  );
}

export function CommitsSection() {
  const commits = useAppStore((s) => s.gitCommits);
  const all = useAppStore((s) => s.showAllBranches);
  return (
    <CollapsibleSection id="git-commits" title="Commits" count={commits.length}>
      <SectionContent id={GIT_LOADS.commits} empty={commits.length === 0} emptyText="No commits">
        <Graph commits={commits} />
      </SectionContent>
      <label className="flex items-center gap-2 px-3 pt-2 text-xs text-secondary">
        <input
          type="checkbox"
          checked={all}
          onChange={(e) => useAppStore.getState().setShowAllBranches(e.target.checked)}
        />
        All branches
      </label>
    </CollapsibleSection>
  );
}
