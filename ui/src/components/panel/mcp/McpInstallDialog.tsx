// Installs one registry entry: its environment values, the scope, then "Installed!" with the
// offer to restart the agent so it loads the new server. The project scope, the restart and the
// first line are the project and tab the dialog was opened for.
import { useState } from 'react';
import { errorText } from '../../../lib/errors';
import type { MCPRegistryServer } from '../../../platform/types';
import { useAppStore } from '../../../store/appStore';
import type { InstallResult } from '../../../store/types';
import { Icon } from '../../Icon';
import { run } from '../../run';
import { asksForSecrets, dialogName, namedEnvVars } from './registryView';
import { Backdrop } from '../../Backdrop';
import { buttonClass } from '../../Button';
import { useEscapeLayer } from '../../escapeLayers';
import { DialogProject, useBoundProject } from '../../boundProject';

type Scope = 'project' | 'user';

const SCOPES: { scope: Scope; label: string; note: string }[] = [
  { scope: 'project', label: 'Project (.mcp.json)', note: '- shared with team' },
  { scope: 'user', label: 'Global (~/.claude.json)', note: '- personal only' },
];

export function McpInstallDialog({ server, onClose }: { server: MCPRegistryServer; onClose: () => void }) {
  const vars = namedEnvVars(server);
  const secrets = asksForSecrets(server);
  const [values, setValues] = useState<Record<string, string>>(() => Object.fromEntries(vars.map((v) => [v.name, ''])));
  // Secrets typed here should not end up in a file that is often committed.
  const [scope, setScope] = useState<Scope>(secrets ? 'user' : 'project');
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState<InstallResult | null>(null);
  const name = dialogName(server);
  const done = result?.success === true;
  const bound = useBoundProject(onClose, busy);

  const install = async () => {
    setBusy(true);
    try {
      setResult(await useAppStore.getState().installMCPServer(server, values, scope, bound.project));
    } catch (e) {
      setResult({ success: false, message: errorText(e) });
    } finally {
      setBusy(false);
    }
  };
  const restart = () => {
    const s = useAppStore.getState();
    const tab = s.tabs.find((t) => t.id === bound.tabId);
    if (tab) run('restartPtyWithSession', s.restartPtyWithSession(tab.id));
    onClose();
  };

  // Escape closes the dialog alone: the browser behind it keeps its place and search text.
  const keyboard = useEscapeLayer(true, onClose);
  return (
    <Backdrop testId="mcp-install-backdrop" onClose={onClose}>
      <div
        ref={keyboard}
        role="dialog"
        aria-modal="true"
        aria-label={done ? 'Installed!' : `Install ${name}`}
        className="w-96 rounded-lg border border-border bg-card p-4 text-primary shadow-xl"
      >
        <div className="flex items-center justify-between text-sm font-semibold">
          <span className="truncate">{done ? 'Installed!' : `Install ${name}`}</span>
          <button type="button" aria-label="Close" onClick={onClose} className="text-muted hover:text-primary">
            <Icon name="close" size={14} />
          </button>
        </div>
        <div className="mb-3">
          <DialogProject project={bound.project} />
        </div>
        {done ? (
          <>
            <div className="rounded border border-green/40 bg-green/10 p-2 text-xs">
              <div className="text-green">{result.message}</div>
              <div className="mt-1 text-secondary">Claude needs to restart to load the new MCP server.</div>
            </div>
            <div className="mt-4 flex justify-end gap-2">
              <button type="button" onClick={onClose} className={buttonClass('plain')}>
                Later
              </button>
              <button type="button" onClick={restart} className={buttonClass('primary')}>
                <Icon name="refresh" size={12} /> Restart Claude
              </button>
            </div>
          </>
        ) : (
          <>
            <div className="rounded border border-border p-2 text-xs">
              <div className="font-medium">{name}</div>
              {server.description && <div className="mt-1 text-secondary">{server.description}</div>}
              {server.version && <div className="mt-1 text-muted">v{server.version}</div>}
            </div>
            {result && !result.success && (
              <div role="alert" className="mt-2 rounded border border-red/40 bg-red/10 p-2 text-xs text-red">
                {result.message}
              </div>
            )}
            {vars.length > 0 && (
              <div className="mt-3">
                <div className="mb-1 text-xs font-semibold text-secondary">Configuration</div>
                {vars.map((v) => (
                  <label key={v.name} className="mb-2 block text-xs">
                    <span className="text-secondary">
                      {v.name}
                      {v.description ? ` (${v.description})` : ''}
                    </span>
                    <input
                      type={v.isSecret ? 'password' : 'text'}
                      placeholder={v.isSecret ? '***' : v.name}
                      value={values[v.name] ?? ''}
                      onChange={(e) => setValues((old) => ({ ...old, [v.name]: e.target.value }))}
                      spellCheck={false}
                      autoComplete="off"
                      data-takes-drop
                      className="mt-0.5 block w-full rounded border border-border bg-surface px-2 py-1 text-primary outline-none focus:border-blue"
                    />
                  </label>
                ))}
              </div>
            )}
            <div className="mt-3 text-xs">
              <div className="mb-1 font-semibold text-secondary">Install to</div>
              {SCOPES.map((s) => (
                <label key={s.scope} className="flex items-center gap-2 py-0.5">
                  <input type="radio" name="mcp-scope" checked={scope === s.scope} onChange={() => setScope(s.scope)} />
                  <span>{s.label}</span>
                  <span className="text-muted">{s.note}</span>
                </label>
              ))}
              {secrets && scope === 'project' && (
                <div role="note" className="mt-1 flex items-start gap-1 text-yellow">
                  <Icon name="warning" size={12} />
                  <span>
                    This server asks for secret values; .mcp.json is often committed and then shared with everyone who
                    can read the project.
                  </span>
                </div>
              )}
            </div>
            <div className="mt-4 flex justify-end gap-2">
              <button type="button" onClick={onClose} className={buttonClass('plain')}>
                Cancel
              </button>
              <button type="button" disabled={busy} onClick={install} className={buttonClass('primary')}>
                {busy ? 'Installing...' : 'Install'}
              </button>
            </div>
          </>
        )}
      </div>
    </Backdrop>
  );
}
