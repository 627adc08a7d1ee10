// Remote: the switch of the local remote-access server, its address and token with copy
// buttons, the port, and how to reach it from elsewhere.
import { useEffect, useRef, useState } from 'react';
import { errorText } from '../../lib/errors';
import { getPlatformAdapter } from '../../platform/adapter';
import { FAILURE_AT } from '../../store/failures';
import { failAt } from '../run';
import type { RemoteServerInfo } from '../../platform/types';
import { useAppStore } from '../../store/appStore';
import { Field, inputClass, save, Switch, useConfig } from './controls';
import { parsePort, quickAccessPreview, quickAccessUrl, REMOTE_GUIDE_URL, tokenPreview } from './settingsText';

export const COPIED_MS = 2000;

async function copyText(text: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(text);
  } catch {
    // A page without clipboard access copies through a selected hidden field.
    const area = document.createElement('textarea');
    area.value = text;
    area.style.cssText = 'position:fixed;opacity:0;pointer-events:none';
    document.body.appendChild(area);
    area.select();
    document.execCommand('copy');
    area.remove();
  }
}

function CopyRow({
  label,
  shown,
  copy,
  id,
  copied,
  onCopy,
}: {
  label: string;
  shown: string;
  copy: string;
  id: string;
  copied: string | null;
  onCopy: (id: string, text: string) => void;
}) {
  return (
    <div className="flex flex-col gap-1 py-1.5" data-remote-row={id}>
      <span className="text-xs text-secondary">{label}</span>
      <div className="flex items-center gap-2">
        <input readOnly value={shown} className={`${inputClass} min-w-0 flex-1 font-mono text-xs`} />
        <button
          type="button"
          onClick={() => onCopy(id, copy)}
          className="rounded-md bg-active px-2 py-1.5 text-xs text-primary hover:bg-hover"
        >
          {copied === id ? 'Copied' : 'Copy'}
        </button>
      </div>
    </div>
  );
}

export function RemoteTab() {
  const enabled = useConfig('enableRemoteAccess');
  const port = useConfig('remoteAccessPort');
  const [busy, setBusy] = useState(false);
  const [info, setInfo] = useState<RemoteServerInfo | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [copied, setCopied] = useState<string | null>(null);
  const copyTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  // A server already running (started at launch, or a moment ago) shows its address.
  useEffect(() => {
    if (!enabled) return;
    let live = true;
    getPlatformAdapter()
      .getRemoteServerInfo()
      .then((i) => {
        if (live && i) setInfo(i);
      })
      .catch((e) => console.error('[RemoteSettings] Failed to get server info:', e));
    return () => {
      live = false;
    };
  }, [enabled]);
  useEffect(
    () => () => {
      if (copyTimer.current) clearTimeout(copyTimer.current);
    },
    [],
  );

  const flip = async () => {
    const next = !useAppStore.getState().config.enableRemoteAccess;
    save({ enableRemoteAccess: next });
    setBusy(true);
    setFailure(null);
    try {
      const a = getPlatformAdapter();
      if (next) {
        const p = useAppStore.getState().config.remoteAccessPort;
        setInfo(await a.startRemoteServer(p > 0 ? p : null));
      } else {
        await a.stopRemoteServer();
        setInfo(null);
      }
    } catch (e) {
      console.error('[RemoteSettings] Failed to toggle remote server:', e);
      setFailure(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  const onCopy = (id: string, text: string) => {
    void copyText(text);
    setCopied(id);
    if (copyTimer.current) clearTimeout(copyTimer.current);
    copyTimer.current = setTimeout(() => setCopied(null), COPIED_MS);
  };

  return (
    <div className="flex flex-col gap-2">
      <div className="rounded-md border border-yellow/40 bg-yellow/10 px-3 py-2 text-xs text-yellow">
        <span className="font-semibold">Beta</span> This is an experimental feature. Stability and behavior may change.
      </div>
      <Switch
        label="Remote Access"
        description="Start a local WebSocket server for remote browser access"
        on={enabled}
        onFlip={() => void flip()}
        disabled={busy}
      >
        {failure && (
          <p className="text-xs text-red" data-testid="remote-error">
            {failure}
          </p>
        )}
      </Switch>
      {enabled && info && (
        <div className="flex flex-col">
          <CopyRow id="url" label="Access URL" shown={info.url} copy={info.url} copied={copied} onCopy={onCopy} />
          <CopyRow
            id="token"
            label="Access Token"
            shown={tokenPreview(info.token)}
            copy={info.token}
            copied={copied}
            onCopy={onCopy}
          />
          <CopyRow
            id="quick"
            label="Quick Access URL (includes token)"
            shown={quickAccessPreview(info.url, info.token)}
            copy={quickAccessUrl(info.url, info.token)}
            copied={copied}
            onCopy={onCopy}
          />
        </div>
      )}
      {enabled && !info && busy && <p className="text-xs text-muted">Starting server...</p>}
      <Field label="Port" help="Leave as 0 for automatic port assignment. Changes take effect on next server start.">
        <input
          type="number"
          min={0}
          max={65535}
          value={port === 0 ? '' : port}
          placeholder="0 (auto)"
          onChange={(e) => save({ remoteAccessPort: parsePort(e.target.value) })}
          className={inputClass}
        />
      </Field>
      <div className="rounded-md border border-border bg-base px-3 py-2">
        <h4 className="text-sm font-medium text-primary">Accessing from outside your network</h4>
        <p className="mt-1 text-xs text-muted">
          The server only listens on this computer, at 127.0.0.1 (and at ::1 where the system has IPv6). To access from
          another device, use a tunnel service such as Tailscale, ngrok, or Cloudflare Tunnel.
        </p>
        <button
          type="button"
          onClick={() =>
            getPlatformAdapter().openUrl(REMOTE_GUIDE_URL).catch(failAt(FAILURE_AT.settings, 'RemoteSettings'))
          }
          className="mt-1 text-xs text-blue hover:underline"
        >
          Setup guide
        </button>
      </div>
    </div>
  );
}
