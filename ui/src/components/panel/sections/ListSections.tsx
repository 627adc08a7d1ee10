// The collapsible list sections of the side panel's Claude tab: skills, MCP servers, agents,
// plugins, permissions and hooks of the active tab's project. Each loads its list when shown and
// shows it by its load state (SectionContent).
import { useEffect, useState, type ReactNode } from 'react';
import { useAppStore, type AppState } from '../../../store/appStore';
import { ConfirmDialog } from '../../ConfirmDialog';
import { Dot, type DotColor } from '../../Dot';
import { run, runAt } from '../../run';
import { FailureNotice } from '../../FailureNotice';
import { FAILURE_AT } from '../../../store/failures';
import { CollapsibleSection } from '../CollapsibleSection';
import { SectionContent } from '../SectionContent';
import { RemoveButton } from '../../RemoveButton';
import type { ItemScope } from '../../boundProject';
import { mcpServerScope, skillScope } from '../scopes';

type Loader = 'loadSkills' | 'loadMCPServers' | 'loadAgents' | 'loadPlugins' | 'loadPermissions' | 'loadHooks';

function useLoadWhenShown(loader: Loader) {
  useEffect(() => {
    run(loader, (useAppStore.getState() as AppState)[loader]());
  }, [loader]);
}

export function scopeColor(scope: string): DotColor {
  return scope === 'user' ? 'blue' : scope === 'project' ? 'purple' : 'yellow';
}

function Row({ children, onRemove }: { children: ReactNode; onRemove?: () => void }) {
  return (
    <li className="group flex items-center gap-2 px-3 py-1 text-xs hover:bg-hover">
      {children}
      {onRemove && <RemoveButton onClick={onRemove} />}
    </li>
  );
}

function Name({ children }: { children: ReactNode }) {
  return <span className="min-w-0 flex-1 truncate text-primary">{children}</span>;
}

interface Pending {
  title: string;
  message: string;
  confirmLabel: string;
  // An item of the user's own: named in place of the project.
  scope?: ItemScope;
  // With the project the question was asked about.
  run: (project: string | null) => void;
}

function usePendingConfirm() {
  const [pending, setPending] = useState<Pending | null>(null);
  const dialog = (
    <ConfirmDialog
      open={pending !== null}
      title={pending?.title ?? ''}
      message={pending?.message ?? ''}
      confirmLabel={pending?.confirmLabel}
      scope={pending?.scope}
      onCancel={() => setPending(null)}
      onConfirm={(project) => {
        const p = pending;
        setPending(null);
        p?.run(project);
      }}
    />
  );
  return { ask: setPending, dialog };
}

export function SkillsSection() {
  const skills = useAppStore((s) => s.skills);
  useLoadWhenShown('loadSkills');
  const { ask, dialog } = usePendingConfirm();
  return (
    <CollapsibleSection
      id="skills"
      title="Skills"
      count={skills.length}
      action={() => useAppStore.getState().pushNavigation({ view: 'skills' })}
    >
      <SectionContent id="skills" empty={skills.length === 0} emptyText="No skills">
        <ul>
          {skills.map((s) => (
            <Row
              key={s.path || s.name}
              onRemove={() =>
                ask({
                  title: 'Delete Skill',
                  message: `Are you sure you want to delete "${s.name}"?`,
                  confirmLabel: 'Delete',
                  scope: skillScope(s),
                  run: () =>
                    runAt(
                      FAILURE_AT.skills,
                      'uninstallSkillByPath',
                      useAppStore.getState().uninstallSkillByPath(s.path),
                    ),
                })
              }
            >
              <Dot color={s.scope === 'global' ? 'blue' : 'purple'} />
              <Name>{s.name}</Name>
            </Row>
          ))}
        </ul>
      </SectionContent>
      <FailureNotice place={FAILURE_AT.skills} className="px-3" />
      {dialog}
    </CollapsibleSection>
  );
}

export function McpSection() {
  const servers = useAppStore((s) => s.mcpServers);
  useLoadWhenShown('loadMCPServers');
  const { ask, dialog } = usePendingConfirm();
  const connected = servers.filter((s) => s.status === 'connected').length;
  return (
    <CollapsibleSection
      id="mcp"
      title="MCP"
      count={connected}
      action={() => useAppStore.getState().pushNavigation({ view: 'mcp' })}
    >
      <SectionContent id="mcp" empty={servers.length === 0} emptyText="No servers">
        <ul>
          {servers.map((s) => (
            <Row
              key={`${s.scope}:${s.name}`}
              onRemove={() =>
                ask({
                  title: 'Remove MCP Server',
                  message: `Are you sure you want to remove "${s.name}"?`,
                  confirmLabel: 'Remove',
                  scope: mcpServerScope(s),
                  run: (project) =>
                    runAt(
                      FAILURE_AT.mcp,
                      'uninstallMCPServer',
                      useAppStore.getState().uninstallMCPServer(s.name, project),
                    ),
                })
              }
            >
              <Dot color={s.scope === 'user' ? 'blue' : 'purple'} title={s.scope === 'user' ? 'User' : 'Project'} />
              <Name>{s.name}</Name>
            </Row>
          ))}
        </ul>
      </SectionContent>
      <FailureNotice place={FAILURE_AT.mcp} className="px-3" />
      {dialog}
    </CollapsibleSection>
  );
}

export function AgentsSection() {
  const agents = useAppStore((s) => s.agents);
  useLoadWhenShown('loadAgents');
  return (
    <CollapsibleSection id="agents" title="Agents" count={agents.length}>
      <SectionContent id="agents" empty={agents.length === 0} emptyText="No agents">
        <ul>
          {agents.map((a, i) => (
            <Row key={`${a.scope}:${a.name}:${i}`}>
              <Dot color={a.scope === 'user' ? 'blue' : 'purple'} />
              <Name>{a.name}</Name>
            </Row>
          ))}
        </ul>
      </SectionContent>
    </CollapsibleSection>
  );
}

export function PluginsSection() {
  const plugins = useAppStore((s) => s.plugins);
  useLoadWhenShown('loadPlugins');
  return (
    <CollapsibleSection id="plugins" title="Plugins" count={plugins.length}>
      <SectionContent id="plugins" empty={plugins.length === 0} emptyText="No plugins">
        <ul>
          {plugins.map((p, i) => (
            <Row key={`${p.scope}:${p.name}:${i}`}>
              <Dot color={scopeColor(p.scope)} />
              <Name>{p.name}</Name>
              <span className="shrink-0 text-muted">{p.version}</span>
            </Row>
          ))}
        </ul>
      </SectionContent>
    </CollapsibleSection>
  );
}

export function PermissionsSection() {
  const permissions = useAppStore((s) => s.permissions);
  useLoadWhenShown('loadPermissions');
  return (
    <CollapsibleSection id="permissions" title="Permissions" count={permissions.filter((p) => p.enabled).length}>
      <SectionContent id="permissions" empty={permissions.length === 0} emptyText="No permissions">
        <ul>
          {permissions.map((p, i) => (
            <Row key={`${p.name}:${i}`}>
              <Dot color={p.enabled ? 'green' : 'red'} />
              <Name>{p.name}</Name>
            </Row>
          ))}
        </ul>
      </SectionContent>
    </CollapsibleSection>
  );
}

export function HooksSection() {
  const hooks = useAppStore((s) => s.hooks);
  useLoadWhenShown('loadHooks');
  return (
    <CollapsibleSection id="hooks" title="Hooks" count={hooks.length}>
      <SectionContent id="hooks" empty={hooks.length === 0} emptyText="No hooks">
        <ul>
          {hooks.map((h, i) => (
            <Row key={`${h.scope}:${h.event}:${i}`}>
              <Dot color={scopeColor(h.scope)} />
              <span className="shrink-0 text-muted">{h.event}</span>
              <span className="min-w-0 flex-1 truncate text-primary" title={h.command}>
                {h.command}
              </span>
            </Row>
          ))}
        </ul>
      </SectionContent>
    </CollapsibleSection>
  );
}
