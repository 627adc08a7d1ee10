// The screen of a tab without a project: open a folder, or one of the recent projects.
import { useEffect, useState } from 'react';
import { bridge } from '../../bridge';
import { errorText } from '../../lib/errors';
import { formatRelativeTime } from '../../lib/time';
import { getPlatformAdapter } from '../../platform/adapter';
import { callCommand } from '../../platform/commands';
import { useAppStore } from '../../store/appStore';
import { Icon } from '../Icon';
import { openFolderInTab } from './openFolder';
import { buttonClass } from '../Button';
import { FailureNotice } from '../FailureNotice';
import { FAILURE_AT } from '../../store/failures';

export const INSTALL_GUIDE_URL = 'https://docs.anthropic.com/en/docs/claude-code/setup';

export function ErrorBox({ text, onDismiss }: { text: string; onDismiss: () => void }) {
  return (
    <div
      role="alert"
      className="flex items-start gap-2 rounded-md border border-red/40 bg-red/10 px-3 py-2 text-sm text-red"
    >
      <span className="flex-1 break-words">{text}</span>
      <button type="button" aria-label="Dismiss" className="leading-none hover:text-primary" onClick={onDismiss}>
        ×
      </button>
    </div>
  );
}

export function Spinner() {
  return <i className="codicon codicon-loading codicon-modifier-spin" aria-hidden style={{ fontSize: 14 }} />;
}

export function StartScreen({ tabId }: { tabId: string }) {
  const recent = useAppStore((s) => s.config.recentProjects);
  const [claudeMissing, setClaudeMissing] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    callCommand(bridge, 'check_claude_installed')
      .then((ok) => live && setClaudeMissing(ok !== true))
      .catch(() => live && setClaudeMissing(true));
    return () => {
      live = false;
    };
  }, []);

  const openFolder = async () => {
    setBusy(true);
    setError(null);
    try {
      const folder = await getPlatformAdapter().selectDirectory();
      if (folder) await openFolderInTab(tabId, folder, { switchToOpenTab: true, setCurrentPath: true });
    } catch (e) {
      console.error('Failed to open folder:', e);
      setError(errorText(e, 'Failed to open folder'));
    } finally {
      setBusy(false);
    }
  };

  const openRecent = async (path: string) => {
    setBusy(true);
    setError(null);
    try {
      await openFolderInTab(tabId, path, { switchToOpenTab: true, setCurrentPath: false });
    } catch (e) {
      console.error('Failed to open recent project:', e);
      setError(errorText(e, `Failed to open ${path}`));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="flex h-full w-full items-center justify-center overflow-auto p-6 text-primary">
      <div className="flex w-full max-w-md flex-col gap-4">
        <div className="text-center">
          <div className="text-2xl font-semibold">Marnel</div>
          <div className="mt-1 text-sm text-secondary">Select a folder to start</div>
        </div>
        {claudeMissing && (
          <div
            className="rounded-md border border-yellow/40 bg-yellow/10 px-3 py-2 text-sm"
            data-testid="claude-missing"
          >
            <div className="flex items-center gap-1.5 font-medium text-yellow">
              <Icon name="warning" size={14} /> Claude Code is not installed
            </div>
            <div className="mt-1 text-secondary">Marnel requires Claude Code CLI to work. Please install it first.</div>
            <button
              type="button"
              className="mt-1 text-blue hover:underline"
              onClick={() =>
                getPlatformAdapter()
                  .openUrl(INSTALL_GUIDE_URL)
                  .catch((e: unknown) => {
                    console.error('[StartScreen] Failed to open link:', e);
                    setError(`Could not open the installation guide: ${errorText(e, 'no answer')}`);
                  })
              }
            >
              View installation guide →
            </button>
          </div>
        )}
        <button type="button" disabled={busy} onClick={openFolder} className={`${buttonClass('primary', true)} gap-2`}>
          {busy ? (
            <>
              <Spinner /> Opening...
            </>
          ) : (
            <>
              <Icon name="folder-opened" size={14} /> Open Folder
            </>
          )}
        </button>
        {error && <ErrorBox text={error} onDismiss={() => setError(null)} />}
        <FailureNotice place={FAILURE_AT.start(tabId)} />
        {recent.length > 0 && (
          <div>
            <div className="mb-1 text-xs font-medium tracking-wide text-muted uppercase">Recent</div>
            <ul className="flex flex-col">
              {recent.map((p) => (
                <li key={p.path}>
                  <button
                    type="button"
                    disabled={busy}
                    onClick={() => openRecent(p.path)}
                    className="flex w-full items-center gap-2 rounded-md px-2 py-1.5 text-left hover:bg-hover disabled:opacity-60"
                  >
                    <Icon name="folder" size={14} />
                    <span className="min-w-0 flex-1">
                      <span className="block truncate text-sm">{p.name}</span>
                      <span className="block truncate text-xs text-muted">{p.path}</span>
                    </span>
                    <span className="shrink-0 text-xs text-muted">{formatRelativeTime(new Date(p.lastOpened))}</span>
                  </button>
                </li>
              ))}
            </ul>
          </div>
        )}
      </div>
    </div>
  );
}
