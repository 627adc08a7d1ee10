// The screen of a tab whose folder was missing at start: choose another folder or close.
import { useState } from 'react';
import { errorText } from '../../lib/errors';
import { getPlatformAdapter } from '../../platform/adapter';
import { useAppStore } from '../../store/appStore';
import { Icon } from '../Icon';
import { openFolderInTab } from './openFolder';
import { ErrorBox, Spinner } from './StartScreen';
import { buttonClass } from '../Button';

export function FolderNotFound({ tabId, path }: { tabId: string; path: string }) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const choose = async () => {
    setBusy(true);
    setError(null);
    try {
      const folder = await getPlatformAdapter().selectDirectory();
      if (folder) await openFolderInTab(tabId, folder, { switchToOpenTab: false, setCurrentPath: true });
    } catch (e) {
      console.error('Failed to open folder:', e);
      setError(errorText(e, 'Failed to open folder'));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="flex h-full w-full items-center justify-center p-6 text-primary">
      <div className="flex w-full max-w-md flex-col items-center gap-3 text-center">
        <Icon name="folder" size={32} />
        <div className="text-lg font-semibold">Folder not found</div>
        <div className="w-full rounded-md border border-border bg-surface px-3 py-2 font-mono text-xs break-all text-secondary">
          {path}
        </div>
        <div className="flex gap-2">
          <button type="button" disabled={busy} onClick={choose} className={`${buttonClass('primary', true)} gap-2`}>
            {busy ? (
              <>
                <Spinner /> Opening...
              </>
            ) : (
              'Select New Folder'
            )}
          </button>
          <button
            type="button"
            onClick={() => useAppStore.getState().closeTab(tabId)}
            className={buttonClass('plain', true)}
          >
            Close Tab
          </button>
        </div>
        {error && (
          <div className="w-full text-left">
            <ErrorBox text={error} onDismiss={() => setError(null)} />
          </div>
        )}
      </div>
    </div>
  );
}
