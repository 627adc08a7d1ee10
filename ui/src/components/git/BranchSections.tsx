// The local branches and, when there are any, the remote-tracking ones.
import type { GitBranch } from '../../platform/types';
import { useAppStore } from '../../store/appStore';
import { Icon } from '../Icon';
import { CollapsibleSection } from '../panel/CollapsibleSection';
import { GIT_LOADS } from '../../store/slices/git';
import { SectionContent } from '../panel/SectionContent';

function Rows({ branches }: { branches: GitBranch[] }) {
  return (
    <ul>
      {branches.map((b) => (
        <li
          key={b.name}
          data-branch={b.name}
          className={`flex items-center gap-1 px-3 py-0.5 text-xs ${b.isCurrent ? 'bg-active font-bold text-primary' : b.isRemote ? 'text-muted' : 'text-secondary'}`}
        >
          <span className="min-w-0 flex-1 truncate">
            {b.isCurrent ? '* ' : ''}
            {b.name}
          </span>
          {b.upstream && <Icon name="chevron-right" size={10} title={`Tracks ${b.upstream}`} />}
        </li>
      ))}
    </ul>
  );
}

export function BranchSections() {
  const branches = useAppStore((s) => s.gitBranches);
  const local = branches.filter((b) => !b.isRemote);
  const remote = branches.filter((b) => b.isRemote);
  return (
    <>
      <CollapsibleSection id="git-branches-local" title="Branches" count={local.length}>
        <SectionContent id={GIT_LOADS.branches} empty={local.length === 0} emptyText="No branches">
          <Rows branches={local} />
        </SectionContent>
      </CollapsibleSection>
      {remote.length > 0 && (
        <CollapsibleSection id="git-branches-remote" title="Remotes" count={remote.length}>
          <Rows branches={remote} />
        </CollapsibleSection>
      )}
    </>
  );
}
