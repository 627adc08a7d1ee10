// The project's additional directories: remove one, or add one through the folder dialog.
import { useEffect } from 'react';
import { shortenPath } from '../../../lib/paths';
import { useAppStore } from '../../../store/appStore';
import { Icon } from '../../Icon';
import { run } from '../../run';
import { SectionContent } from '../SectionContent';

export function DirectoriesSection() {
  const directories = useAppStore((s) => s.directories);
  useEffect(() => {
    run('DirectoriesSection', useAppStore.getState().loadDirectories());
  }, []);

  return (
    <section className="border-b border-border px-3 py-2" data-section="dirs">
      <div className="mb-1 text-xs font-medium tracking-wide text-secondary">Directories</div>
      <SectionContent id="dirs" empty={directories.length === 0} padded={false}>
        <ul className="flex flex-col">
        {directories.map((d) => (
          <li key={d.path} className="group flex items-center gap-2 rounded px-1 py-1 text-xs hover:bg-hover">
            <Icon name="folder" size={12} />
            <span className="min-w-0 flex-1 truncate text-primary" title={d.path}>
              {shortenPath(d.path)}
            </span>
            <button
              type="button"
              aria-label="Remove"
              onClick={() => run('removeDirectory', useAppStore.getState().removeDirectory(d.path))}
              className="hidden h-4 w-4 items-center justify-center rounded text-muted group-hover:flex hover:text-primary"
            >
              <Icon name="close" size={12} />
            </button>
          </li>
        ))}
      </ul>
      </SectionContent>
      <button
        type="button"
        onClick={() => run('addDirectory', useAppStore.getState().addDirectory())}
        className="mt-1 flex items-center gap-1 px-1 py-0.5 text-xs text-secondary hover:text-primary"
      >
        <Icon name="add" size={12} /> Add
      </button>
    </section>
  );
}
