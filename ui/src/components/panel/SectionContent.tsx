// The body of a side-panel section by its load state: "Loading..." until its data has loaded,
// the load's error when it failed, the empty text for an empty list, else the list itself.
import type { ReactNode } from 'react';
import { useAppStore } from '../../store/appStore';
import { sectionLoadOf } from '../../store/sectionLoad';
import { Icon } from '../Icon';

export interface SectionContentProps {
  id: string; // the section's id in `sectionLoads`
  empty: boolean;
  emptyText?: string; // nothing is shown for an empty list without one
  loading?: boolean; // also loading while this holds (a reload the section shows)
  padded?: boolean; // the hints take the list rows' side padding
  children: ReactNode;
}

export function SectionContent({
  id,
  empty,
  emptyText,
  loading = false,
  padded = true,
  children,
}: SectionContentProps) {
  const load = useAppStore((s) => sectionLoadOf(s, id));
  const pad = padded ? 'px-3 ' : '';
  if (load.error !== null) {
    return (
      <div className={`${pad}flex items-start gap-1.5 py-1 text-xs text-red`} data-section-error={id}>
        <Icon name="warning" size={12} />
        <span className="min-w-0 flex-1 break-words">{load.error}</span>
      </div>
    );
  }
  if (!load.loaded || loading) return <div className={`${pad}py-1 text-xs text-muted`}>Loading...</div>;
  if (empty) return emptyText ? <div className={`${pad}py-1 text-xs text-muted`}>{emptyText}</div> : null;
  return <>{children}</>;
}
