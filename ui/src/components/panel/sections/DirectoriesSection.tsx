// The project's additional directories: remove one, or add one through the folder dialog. An
// add or remove that fails (the agent's settings.local.json does not parse, say) says why below
// the list, which stays as it was.
import { useEffect, useState } from 'react';
import { errorText } from '../../../lib/errors';
import { shortenPath } from '../../../lib/paths';
import { useAppStore } from '../../../store/appStore';
import { Icon } from '../../Icon';
import { SectionContent } from '../SectionContent';
import { run } from '../../run';
import { RemoveButton } from '../../RemoveButton';

const projectOf = () => {
  const s = useAppStore.getState();
  return s.tabs.find((t) => t.id === s.activeTabId)?.projectPath || null;
};

export function DirectoriesSection() {
  const directories = useAppStore((s) => s.directories);
  const project = useAppStore((s) => s.tabs.find((t) => t.id === s.activeTabId)?.projectPath || null);
  // The last add or remove's failure, for the project it was about.
  const [failure, setFailure] = useState<{ project: string | null; text: string } | null>(null);
  useEffect(() => {
    run('DirectoriesSection', useAppStore.getState().loadDirectories());
  }, []);

  const act = (label: string, action: () => Promise<void>) => {
    const about = projectOf();
    action().then(
      () => setFailure(null),
      (e: unknown) => {
        console.error(`[${label}] Failed:`, e);
        setFailure({ project: about, text: errorText(e) });
      },
    );
  };

  return (
    <section className="border-b border-border px-3 py-2" data-section="dirs">
      <div className="mb-1 text-xs font-medium tracking-wide text-secondary">Directories</div>
      <SectionContent id="dirs" empty={directories.length === 0} padded={false}>
        <ul className="flex flex-col">
          {directories.map((d) => (
            <li
              key={d.path}
              className="group flex items-center gap-2 rounded px-1 py-1 text-xs hover:bg-hover"
              data-directory={d.path}
            >
              <Icon name="folder" size={12} />
              <span className="min-w-0 flex-1 truncate text-primary" title={d.path}>
                {shortenPath(d.path)}
              </span>
              <RemoveButton
                title={null}
                onClick={() => act('removeDirectory', () => useAppStore.getState().removeDirectory(d.path))}
              />
            </li>
          ))}
        </ul>
      </SectionContent>
      {failure && failure.project === project && (
        <div className="flex items-start gap-1.5 py-1 text-xs text-red" data-directory-error="">
          <Icon name="warning" size={12} />
          <span className="min-w-0 flex-1 break-words">{failure.text}</span>
        </div>
      )}
      <button
        type="button"
        onClick={() => act('addDirectory', () => useAppStore.getState().addDirectory())}
        className="mt-1 flex items-center gap-1 px-1 py-0.5 text-xs text-secondary hover:text-primary"
      >
        <Icon name="add" size={12} /> Add
      </button>
    </section>
  );
}
