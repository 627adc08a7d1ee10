// The MCP browser (view "mcp"): the project's configured servers, and the public registry,
// searchable, from which a server is installed into the project or globally.
import { useEffect, useMemo, useState } from 'react';
import { getPlatformAdapter } from '../../../platform/adapter';
import type { MCPRegistryServer, MCPServerInfo } from '../../../platform/types';
import { useAppStore } from '../../../store/appStore';
import { debounce } from '../../../lib/debounce';
import { ConfirmDialog } from '../../ConfirmDialog';
import { Dot } from '../../Dot';
import { Icon } from '../../Icon';
import { run, runAt } from '../../run';
import { FailureNotice } from '../../FailureNotice';
import { FAILURE_AT } from '../../../store/failures';
import { SectionContent } from '../SectionContent';
import { McpInstallDialog } from './McpInstallDialog';
import { hasRegistryType, isInstallable, isInstalled, listName, webAddress } from './registryView';
import { RemoveButton } from '../../RemoveButton';
import { mcpServerScope } from '../scopes';

export const SEARCH_DELAY_MS = 300;

function Configured() {
  const servers = useAppStore((s) => s.mcpServers);
  const [removing, setRemoving] = useState<MCPServerInfo | null>(null);
  // The list shares the MCP section's load state: loading until the first answer, then the
  // list, or the load's error in its place.
  useEffect(() => run('loadMCPServers', useAppStore.getState().loadMCPServers()), []);

  return (
    <section className="py-1" data-section="mcp-configured">
      <div className="px-3 py-1 text-xs font-semibold uppercase text-secondary">Connected ({servers.length})</div>
      <SectionContent id="mcp" empty={servers.length === 0} emptyText="No servers connected">
        <ul>
          {servers.map((s) => (
            <li
              key={`${s.scope}:${s.name}`}
              data-server={s.name}
              className="group flex items-center gap-2 px-3 py-1 text-xs hover:bg-hover"
            >
              <Dot color={s.scope === 'user' ? 'blue' : 'purple'} title={s.scope === 'user' ? 'User' : 'Project'} />
              <span className="min-w-0 flex-1 truncate text-primary">{s.name}</span>
              <RemoveButton label={`Remove ${s.name}`} title="Remove" onClick={() => setRemoving(s)} />
            </li>
          ))}
        </ul>
      </SectionContent>
      <ConfirmDialog
        open={removing !== null}
        title="Remove MCP Server"
        message={`Are you sure you want to remove "${removing?.name ?? ''}"?`}
        confirmLabel="Remove"
        scope={removing ? mcpServerScope(removing) : undefined}
        onCancel={() => setRemoving(null)}
        onConfirm={(project) => {
          const name = removing?.name;
          if (name === undefined) return;
          const removal = useAppStore.getState().uninstallMCPServer(name, project);
          runAt(FAILURE_AT.mcp, 'uninstallMCPServer', removal);
          removal.catch(() => {}).finally(() => setRemoving(null));
        }}
      />
      <FailureNotice place={FAILURE_AT.mcp} className="px-3" />
    </section>
  );
}

function RegistryRow({ server, onInstall }: { server: MCPRegistryServer; onInstall: () => void }) {
  const configured = useAppStore((s) => s.mcpServers);
  const name = listName(server);
  const repo = webAddress(server.repositoryUrl);
  const installable = isInstallable(server);
  const installed = isInstalled(server, configured);
  const open = () => {
    if (repo) runAt(FAILURE_AT.mcpRegistry, 'McpBrowser', getPlatformAdapter().openUrl(repo));
  };
  return (
    <li className="group flex items-start gap-2 px-3 py-1.5 text-xs hover:bg-hover" data-registry-entry={server.name}>
      <div className="min-w-0 flex-1">
        <div className="flex min-w-0 items-center gap-1">
          {repo ? (
            <button
              type="button"
              title={`Open ${name} repository`}
              onClick={open}
              className="flex min-w-0 items-center gap-1 text-primary hover:text-blue"
            >
              <span className="truncate">{name}</span>
              <Icon name="link-external" size={11} />
            </button>
          ) : (
            <span className="truncate text-primary">{name}</span>
          )}
          {!installable && hasRegistryType(server, 'oci') && (
            <span className="shrink-0 rounded bg-yellow/15 px-1 text-[10px] text-yellow">Docker</span>
          )}
        </div>
        <div className="truncate text-muted" title={server.description}>
          {server.description}
        </div>
      </div>
      {installed ? (
        <span className="shrink-0 text-green">Installed</span>
      ) : installable ? (
        <button
          type="button"
          onClick={onInstall}
          aria-label={`Install ${name}`}
          className="invisible flex shrink-0 items-center gap-0.5 rounded px-1 text-secondary group-hover:visible hover:bg-active hover:text-primary focus:visible"
        >
          <Icon name="add" size={12} /> Install
        </button>
      ) : null}
    </li>
  );
}

function Registry() {
  const data = useAppStore((s) => s.mcpRegistryData);
  const loading = useAppStore((s) => s.mcpRegistryLoading);
  const error = useAppStore((s) => s.mcpRegistryError);
  const [text, setText] = useState('');
  const [installing, setInstalling] = useState<MCPRegistryServer | null>(null);
  const search = useMemo(
    () =>
      debounce(
        (t: string) => run('fetchMCPRegistry', useAppStore.getState().fetchMCPRegistry(t || null)),
        SEARCH_DELAY_MS,
      ),
    [],
  );
  useEffect(() => {
    run('fetchMCPRegistry', useAppStore.getState().fetchMCPRegistry(null));
    return () => search.cancel();
  }, [search]);
  const change = (t: string) => {
    setText(t);
    search(t);
  };
  // A failed fetch is said as such, never shown as an empty list.
  const failedEmpty = error !== null && data.length === 0;

  return (
    <section className="py-1" data-section="mcp-registry">
      <div className="px-3 py-1 text-xs font-semibold uppercase text-secondary">Explore from Registry</div>
      <div className="mx-3 mb-1 flex items-center gap-1 rounded border border-border bg-surface px-2 py-1 focus-within:border-blue">
        <Icon name="search" size={12} />
        <input
          type="text"
          value={text}
          onChange={(e) => change(e.target.value)}
          placeholder="Search servers..."
          spellCheck={false}
          autoComplete="off"
          autoCorrect="off"
          autoCapitalize="off"
          className="min-w-0 flex-1 bg-transparent text-xs text-primary outline-none"
        />
        {text && (
          <button
            type="button"
            aria-label="Clear search"
            onClick={() => change('')}
            className="text-muted hover:text-primary"
          >
            <Icon name="close" size={12} />
          </button>
        )}
      </div>
      {error !== null && !loading && (
        <div className="px-3 py-1 text-xs text-red" role="alert">
          Could not reach the registry: {error}{' '}
          <button
            type="button"
            onClick={() => run('fetchMCPRegistry', useAppStore.getState().fetchMCPRegistry(text || null))}
            className="underline"
          >
            Retry
          </button>
        </div>
      )}
      <FailureNotice place={FAILURE_AT.mcpRegistry} className="px-3" />
      {loading ? (
        <div className="px-3 py-1 text-xs text-muted">Loading...</div>
      ) : failedEmpty ? null : data.length === 0 ? (
        <div className="px-3 py-1 text-xs text-muted">
          {text ? 'No servers match your search' : 'No servers available'}
        </div>
      ) : (
        <ul>
          {data.map((s, i) => (
            <RegistryRow key={`${s.name}:${i}`} server={s} onInstall={() => setInstalling(s)} />
          ))}
        </ul>
      )}
      {installing && <McpInstallDialog server={installing} onClose={() => setInstalling(null)} />}
    </section>
  );
}

export function McpBrowser() {
  return (
    <div className="flex flex-col" data-view="mcp">
      <div className="flex items-center gap-1 border-b border-border px-2 py-2">
        <button
          type="button"
          aria-label="Back"
          onClick={() => useAppStore.getState().popNavigation()}
          className="flex h-5 w-5 items-center justify-center rounded text-secondary hover:bg-hover hover:text-primary"
        >
          <Icon name="chevron-left" size={14} />
        </button>
        <span className="text-xs font-semibold text-primary">MCP Servers</span>
      </div>
      <Configured />
      <Registry />
    </div>
  );
}
