// The agent team working in the active tab's project: its members, active ones first, the
// lead first within each group. Shown only while agent teams are enabled; while shown, the
// active tab's team watcher runs. Until the first search of the teams folder has answered, and
// when it failed, the section says so instead of "No active team"; a team found before stays
// shown.
import { useEffect } from 'react';
import { teamLoadId } from '../../../store/slices/teams';
import { useAppStore } from '../../../store/appStore';
import type { AgentTeamMember } from '../../../store/types';
import { Dot, type DotColor } from '../../Dot';
import { CollapsibleSection } from '../CollapsibleSection';
import { SectionContent } from '../SectionContent';

const LEAD = 'team-lead';
const MEMBER_COLOURS = new Set(['blue', 'red', 'yellow', 'green', 'purple', 'orange']);

export function orderMembers(members: AgentTeamMember[]): AgentTeamMember[] {
  const rank = (m: AgentTeamMember) => (m.completed ? 2 : 0) + (m.agentType === LEAD ? 0 : 1);
  return members
    .map((m, i) => ({ m, i }))
    .sort((a, b) => rank(a.m) - rank(b.m) || a.i - b.i)
    .map((x) => x.m);
}

export function memberColor(m: AgentTeamMember): DotColor {
  if (m.completed) return 'muted';
  if (m.agentType === LEAD) return 'green';
  return m.color && MEMBER_COLOURS.has(m.color) ? (m.color as DotColor) : 'blue';
}

export function AgentTeamsSection() {
  const activeTabId = useAppStore((s) => s.activeTabId);
  const team = useAppStore((s) => s.tabs.find((t) => t.id === s.activeTabId)?.agentTeam ?? null);

  useEffect(() => {
    if (!activeTabId) return;
    const { startTeamWatcher, stopTeamWatcher } = useAppStore.getState();
    void Promise.resolve(startTeamWatcher(activeTabId)).catch(() => {});
    return () => stopTeamWatcher(activeTabId);
  }, [activeTabId]);

  const members = team?.members ?? [];
  const active = members.filter((m) => !m.completed).length;
  const done = members.length - active;

  return (
    <CollapsibleSection id="agent-teams" title="Agent Teams" count={active}>
      {!team ? (
        <SectionContent id={teamLoadId(activeTabId ?? '')} empty emptyText="No active team">
          {null}
        </SectionContent>
      ) : (
        <div className="px-3 text-xs">
          <div className="flex items-baseline gap-2">
            <span className="truncate font-medium text-primary">{team.name}</span>
            <span className="shrink-0 text-muted">
              {active} active{done > 0 ? ` / ${done} done` : ''}
            </span>
          </div>
          {team.description && <div className="truncate text-secondary">{team.description}</div>}
          <ul className="mt-1">
            {orderMembers(members).map((m) => (
              <li key={m.agentId} className={`flex items-center gap-2 py-0.5 ${m.completed ? 'opacity-50' : ''}`}>
                <Dot color={memberColor(m)} />
                <span className={`min-w-0 flex-1 truncate ${m.completed ? 'text-muted line-through' : 'text-primary'}`}>
                  {m.name}
                </span>
                {m.completed ? (
                  <span className="shrink-0 text-muted">completed</span>
                ) : (
                  <span className="flex shrink-0 items-center gap-1 text-muted">
                    <span className="rounded bg-active px-1 text-secondary">in-process</span>
                    {m.agentType === LEAD ? <span className="text-blue">lead</span> : <span>{m.agentType}</span>}
                  </span>
                )}
              </li>
            ))}
          </ul>
        </div>
      )}
    </CollapsibleSection>
  );
}
