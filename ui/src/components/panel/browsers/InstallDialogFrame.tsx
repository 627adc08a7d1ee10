// The frame of the browsers' install dialogs: a centred box over the darkened page, closed by a
// click outside it, by its close button or by Escape.
import type { ReactNode } from 'react';
import { Backdrop } from '../../Backdrop';
import { useEscapeLayer } from '../../escapeLayers';
import { Icon } from '../../Icon';
import { DialogProject } from '../../boundProject';

// `project`: the project the dialog installs for, named under the title.
export function InstallDialogFrame({
  title,
  project,
  onClose,
  children,
}: {
  title: string;
  project: string | null;
  onClose: () => void;
  children: ReactNode;
}) {
  // Escape closes the dialog alone: the browser behind it keeps its place and search text.
  const keyboard = useEscapeLayer(true, onClose);
  return (
    <Backdrop testId="install-backdrop" onClose={onClose}>
      <div
        ref={keyboard}
        role="dialog"
        aria-modal="true"
        aria-label={title}
        className="w-96 max-w-[90vw] rounded-lg border border-border bg-card p-4 text-primary shadow-xl"
      >
        <div className="flex items-center justify-between gap-2">
          <h2 className="truncate text-sm font-semibold">{title}</h2>
          <button
            type="button"
            title="Close"
            aria-label="Close"
            onClick={onClose}
            className="flex h-6 w-6 items-center justify-center rounded text-muted hover:bg-hover hover:text-primary"
          >
            <Icon name="close" size={14} />
          </button>
        </div>
        <DialogProject project={project} />
        <div className="mt-3 flex flex-col gap-3 text-xs">{children}</div>
      </div>
    </Backdrop>
  );
}

// One choice of where to install: a radio button, its label and its note.
export function ScopeChoice({
  checked,
  label,
  note,
  onSelect,
}: {
  checked: boolean;
  label: string;
  note: string;
  onSelect: () => void;
}) {
  return (
    <label className="flex cursor-pointer items-center gap-2">
      <input type="radio" name="install-scope" checked={checked} onChange={onSelect} />
      <span className="text-primary">{label}</span>
      <span className="text-muted">{note}</span>
    </label>
  );
}

export function ResultBox({ ok, children }: { ok: boolean; children: ReactNode }) {
  return (
    <div
      className={`rounded-md border px-3 py-2 break-words ${ok ? 'border-green/40 bg-green/10 text-green' : 'border-red/40 bg-red/10 text-red'}`}
      role={ok ? 'status' : 'alert'}
    >
      {children}
    </div>
  );
}
