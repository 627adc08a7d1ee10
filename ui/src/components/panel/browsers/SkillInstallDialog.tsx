// Installing one catalogue skill into the project or for the user, then offering to restart
// the tab's Claude so that it loads the skill: the project and tab the dialog was opened for.
import { useState } from 'react';
import { errorText } from '../../../lib/errors';
import type { SkillsCatalogueEntry } from '../../../platform/types';
import { useAppStore } from '../../../store/appStore';
import type { InstallResult } from '../../../store/types';
import { Icon } from '../../Icon';
import { run } from '../../run';
import { formatCount } from './catalogue';
import { InstallDialogFrame, ResultBox, ScopeChoice } from './InstallDialogFrame';
import { buttonClass } from '../../Button';
import { useBoundProject } from '../../boundProject';

export function SkillInstallDialog({ entry, onClose }: { entry: SkillsCatalogueEntry; onClose: () => void }) {
  const [scope, setScope] = useState<'project' | 'global'>('project');
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState<InstallResult | null>(null);
  const done = result?.success === true;
  const bound = useBoundProject(onClose, busy);

  const install = async () => {
    setBusy(true);
    try {
      setResult(
        await useAppStore.getState().installSkillFromQuorvel(entry.source, entry.skillId, scope, bound.project),
      );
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

  return (
    <InstallDialogFrame title={done ? 'Installed!' : `Install ${entry.name}`} project={bound.project} onClose={onClose}>
      {done ? (
        <>
          <ResultBox ok>
            <div>{result.message}</div>
            <div className="mt-1 text-secondary">Claude needs to restart to load the new skill.</div>
          </ResultBox>
          <div className="flex justify-end gap-2">
            <button type="button" className={buttonClass('plain')} onClick={onClose}>
              Later
            </button>
            <button type="button" className={buttonClass('primary')} onClick={restart}>
              <Icon name="refresh" size={12} /> Restart Claude
            </button>
          </div>
        </>
      ) : (
        <>
          <div className="rounded-md border border-border bg-base px-3 py-2">
            <div className="font-medium text-primary">{entry.name}</div>
            <div className="text-muted">{entry.source}</div>
            <div className="text-muted">{formatCount(entry.installs)} installs</div>
          </div>
          {result && <ResultBox ok={false}>{result.message}</ResultBox>}
          <div className="flex flex-col gap-1">
            <div className="font-medium text-secondary">Install to</div>
            <ScopeChoice
              checked={scope === 'project'}
              label="Project (.claude/skills/)"
              note="- shared with team"
              onSelect={() => setScope('project')}
            />
            <ScopeChoice
              checked={scope === 'global'}
              label="Global (~/.claude/skills/)"
              note="- personal only"
              onSelect={() => setScope('global')}
            />
          </div>
          <div className="flex justify-end gap-2">
            <button type="button" className={buttonClass('plain')} onClick={onClose}>
              Cancel
            </button>
            <button type="button" className={buttonClass('primary')} disabled={busy} onClick={() => void install()}>
              {busy ? 'Installing...' : 'Install'}
            </button>
          </div>
        </>
      )}
    </InstallDialogFrame>
  );
}
