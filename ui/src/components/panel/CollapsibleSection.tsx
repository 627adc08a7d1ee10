// A side-panel section whose body opens and closes with its header; the open ids are the
// store's `expandedSections`, saved with the configuration.
import type { ReactNode } from 'react';
import { useAppStore } from '../../store/appStore';
import { Icon } from '../Icon';

export interface CollapsibleSectionProps {
  id: string;
  title: string;
  count?: number;
  action?: () => void;
  children: ReactNode;
}

export function CollapsibleSection({ id, title, count, action, children }: CollapsibleSectionProps) {
  const open = useAppStore((s) => s.expandedSections.has(id));
  return (
    <section className="border-b border-border" data-section={id}>
      <div className="flex items-center">
        <button
          type="button"
          aria-expanded={open}
          onClick={() => useAppStore.getState().toggleSection(id)}
          className="flex min-w-0 flex-1 items-center gap-1 px-3 py-2 text-left text-xs font-medium tracking-wide text-secondary hover:text-primary"
        >
          <span className="inline-flex transition-transform" style={{ transform: open ? 'rotate(90deg)' : undefined }}>
            <Icon name="chevron-right" size={10} />
          </span>
          <span className="truncate">{title.toUpperCase()}</span>
          {count !== undefined && count > 0 && <span className="ml-1 text-muted">{count}</span>}
        </button>
        {action && (
          <button
            type="button"
            title="Settings"
            aria-label="Settings"
            onClick={action}
            className="mr-2 flex h-5 w-5 items-center justify-center rounded text-muted hover:bg-hover hover:text-primary"
          >
            <Icon name="gear" size={12} />
          </button>
        )}
      </div>
      {open && <div className="pb-2">{children}</div>}
    </section>
  );
}
