// Agent teams: which team works in a tab's project, members known only from inboxes, members
// who left marked completed, and the per-tab watcher of the teams folder.
import { errorText } from '../../lib/errors';
import type { AgentTeamInfo, TeamInbox } from '../../platform/types';
import { findTab, mergeTab, type Ctx } from '../context';
import { NOT_LOADED, sectionLoadOf, type SectionLoad } from '../sectionLoad';
import type { AgentTeam, AgentTeamMember } from '../types';

const folderForm = (p: string) => p.toLowerCase().replace(/\\/g, '/').replace(/\/+$/, '');

// The team with a member working in the project (its folder beneath the member's or above it),
// the newest by createdAt; null when none.
export function pickTeamForProject(
  teams: Record<string, AgentTeamInfo> | null | undefined,
  projectPath: string,
): AgentTeamInfo | null {
  if (!teams || !projectPath) return null;
  const project = folderForm(projectPath);
  let best: AgentTeamInfo | null = null;
  for (const team of Object.values(teams)) {
    const works = (team.members ?? []).some((m) => {
      if (typeof m.cwd !== 'string' || m.cwd === '') return false;
      const cwd = folderForm(m.cwd);
      return cwd.startsWith(project) || project.startsWith(cwd);
    });
    if (!works) continue;
    if (best === null || (team.createdAt ?? 0) > (best.createdAt ?? 0)) best = team;
  }
  return best;
}

export function teamRecord(info: AgentTeamInfo): AgentTeam {
  return {
    name: info.name,
    description: info.description ?? null,
    createdAt: info.createdAt ?? null,
    leadAgentId: info.leadAgentId ?? null,
    leadSessionId: info.leadSessionId ?? null,
    members: (info.members ?? []).map((m) => ({
      agentId: m.agentId,
      name: m.name,
      agentType: m.agentType,
      model: m.model ?? null,
      joinedAt: m.joinedAt ?? null,
      cwd: m.cwd ?? null,
      color: m.color ?? null,
      completed: false,
    })),
  };
}

// Inbox owners that are not members (nor the lead's inbox) joined the team and have finished.
export function withInboxMembers(team: AgentTeam, inboxes: readonly TeamInbox[]): AgentTeam {
  const members = [...team.members];
  for (const inbox of inboxes) {
    if (inbox.name === 'team-lead' || members.some((m) => m.name === inbox.name)) continue;
    const agentId = `${inbox.name}@${team.name}`;
    if (members.some((m) => m.agentId === agentId)) continue;
    members.push({
      agentId,
      name: inbox.name,
      agentType: 'general-purpose',
      color: inbox.color ?? null,
      completed: true,
    });
  }
  return { ...team, members };
}

// The new member list first, then members who left: still listed, marked completed (a lead who
// left is dropped; those already completed stay as they were).
export function mergeTeamUpdate(previous: AgentTeam, next: AgentTeam): AgentTeam {
  const ids = new Set(next.members.map((m) => m.agentId));
  const stayed: AgentTeamMember[] = [];
  for (const m of previous.members) {
    if (ids.has(m.agentId)) continue;
    if (m.completed) stayed.push(m);
    else if (m.agentType !== 'team-lead') stayed.push({ ...m, completed: true });
  }
  const seen = new Set<string>();
  const members = [...next.members, ...stayed].filter((m) =>
    seen.has(m.agentId) ? false : (seen.add(m.agentId), true),
  );
  return { ...next, members };
}

// The load state of a tab's team search, kept with the side panel's section states: loading
// until the first scan of the teams folder has answered, or failed with the watcher's or the
// scan's error.
export const teamLoadId = (tabId: string) => `agent-teams:${tabId}`;

function putTeamLoad(ctx: Ctx, tabId: string, state: SectionLoad) {
  ctx.set((s) => ({ sectionLoads: { ...s.sectionLoads, [teamLoadId(tabId)]: state } }));
}

export interface TeamActions {
  startTeamWatcher(tabId: string): Promise<void>;
  stopTeamWatcher(tabId: string): void;
  scanForTeams(tabId: string): Promise<void>;
  handleTeamDetected(tabId: string, team: AgentTeam): Promise<void>;
  handleTeamUpdated(tabId: string, team: AgentTeam): void;
  cleanupTeam(tabId: string): void;
}

export function teamSlice(ctx: Ctx): TeamActions {
  const { get, rt } = ctx;
  const a = () => ctx.adapter();
  return {
    startTeamWatcher: async (tabId) => {
      get().stopTeamWatcher(tabId);
      if (!get().config.enableAgentTeams) return;
      const gen = (rt.teamGen.get(tabId) ?? 0) + 1;
      rt.teamGen.set(tabId, gen);
      if (sectionLoadOf(get(), teamLoadId(tabId)).error !== null) putTeamLoad(ctx, tabId, NOT_LOADED);
      try {
        const dir = await a().getTeamsDirectoryPath();
        const stop = await a().watchFile(dir, () => void get().scanForTeams(tabId), { recursive: true });
        if (rt.teamGen.get(tabId) !== gen) {
          stop();
          return;
        }
        rt.team.set(tabId, stop);
        await get().scanForTeams(tabId);
      } catch (e) {
        console.error('[AgentTeams] Failed to start team watcher:', e);
        if (rt.teamGen.get(tabId) === gen) putTeamLoad(ctx, tabId, { loaded: false, error: errorText(e) });
      }
    },
    stopTeamWatcher: (tabId) => {
      rt.teamGen.set(tabId, (rt.teamGen.get(tabId) ?? 0) + 1);
      rt.team.get(tabId)?.();
      rt.team.delete(tabId);
    },
    scanForTeams: async (tabId) => {
      try {
        const teams = await a().scanAllTeams();
        const tab = findTab(ctx, tabId);
        if (!tab) return;
        const info = pickTeamForProject(teams, tab.projectPath);
        if (!info) {
          if (tab.agentTeam) get().cleanupTeam(tabId);
        } else {
          const team = teamRecord(info);
          if (tab.agentTeam) get().handleTeamUpdated(tabId, team);
          else await get().handleTeamDetected(tabId, team);
        }
        if (findTab(ctx, tabId)) putTeamLoad(ctx, tabId, { loaded: true, error: null });
      } catch (e) {
        // The team stays as it was; the next change of the teams folder scans again.
        if (findTab(ctx, tabId)) putTeamLoad(ctx, tabId, { loaded: false, error: errorText(e) });
      }
    },
    handleTeamDetected: async (tabId, team) => {
      let full = team;
      try {
        full = withInboxMembers(team, await a().scanTeamInboxes(team.name));
      } catch {
        // Without the inboxes the team is taken as it is.
      }
      if (findTab(ctx, tabId)) mergeTab(ctx, tabId, { agentTeam: full });
    },
    handleTeamUpdated: (tabId, team) => {
      const tab = findTab(ctx, tabId);
      if (!tab) return;
      mergeTab(ctx, tabId, { agentTeam: tab.agentTeam ? mergeTeamUpdate(tab.agentTeam, team) : team });
    },
    cleanupTeam: (tabId) => mergeTab(ctx, tabId, { agentTeam: null }),
  };
}
