// The frame of the browsers' install dialogs: a centred box over the darkened page, closed by a
// click outside it or by its close button.
import type { ReactNode } from 'react';
import { Icon } from '../../Icon';

export function InstallDialogFrame({ title, onClose, children }: { title: string; onClose: () => void; children: ReactNode }) {
  return (
    <div
      className="fixed inset-0 z-50 flex items-center justify-center bg-black/60"
      data-testid="install-backdrop"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div role="dialog" aria-modal="true" aria-label={title} className="w-96 max-w-[90vw] rounded-lg border border-border bg-card p-4 text-primary shadow-xl">
        <div className="flex items-center justify-between gap-2">
          <h2 className="truncate text-sm font-semibold">{title}</h2>
          <button type="button" title="Close" aria-label="Close" onClick={onClose} className="flex h-6 w-6 items-center justify-center rounded text-muted hover:bg-hover hover:text-primary">
            <Icon name="close" size={14} />
          </button>
        </div>
        <div className="mt-3 flex flex-col gap-3 text-xs">{children}</div>
      </div>
    </div>
  );
}

// One choice of where to install: a radio button, its label and its note.
export function ScopeChoice({ checked, label, note, onSelect }: { checked: boolean; label: string; note: string; onSelect: () => void }) {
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
    <div className={`rounded-md border px-3 py-2 break-words ${ok ? 'border-green/40 bg-green/10 text-green' : 'border-red/40 bg-red/10 text-red'}`} role={ok ? 'status' : 'alert'}>
      {children}
    </div>
  );
}

export const buttonClass = 'rounded-md border border-border px-3 py-1 text-xs hover:bg-hover disabled:opacity-50';
export const primaryButtonClass = 'flex items-center gap-1 rounded-md bg-[#2563eb] px-3 py-1 text-xs text-white hover:opacity-90 disabled:opacity-50';
