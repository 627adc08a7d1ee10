// A centred question over a darkened page; Escape cancels and Enter confirms while it is open.
import { useEffect, useRef } from 'react';
import { Backdrop } from './Backdrop';
import { useEscapeLayer } from './escapeLayers';
import { Icon } from './Icon';
import { buttonClass } from './Button';

export interface ConfirmDialogProps {
  open: boolean;
  title: string;
  message: string;
  confirmLabel?: string;
  cancelLabel?: string;
  variant?: 'danger' | 'default';
  onConfirm: () => void;
  onCancel: () => void;
}

export function ConfirmDialog({
  open,
  title,
  message,
  confirmLabel = 'Delete',
  cancelLabel = 'Cancel',
  variant = 'danger',
  onConfirm,
  onCancel,
}: ConfirmDialogProps) {
  const actions = useRef({ onConfirm, onCancel });
  actions.current = { onConfirm, onCancel };

  useEscapeLayer(open, () => actions.current.onCancel());
  useEffect(() => {
    if (!open) return;
    // Captured before the window-wide shortcuts, so Enter confirms only this dialog.
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Enter') {
        e.preventDefault();
        e.stopImmediatePropagation();
        actions.current.onConfirm();
      }
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [open]);

  if (!open) return null;
  const danger = variant === 'danger';
  return (
    <Backdrop testId="confirm-backdrop" onClose={onCancel}>
      <div role="dialog" aria-modal="true" aria-label={title} className="w-80 rounded-lg border border-border bg-card p-4 text-primary shadow-xl">
        <div className="flex items-center gap-2 text-sm font-semibold">
          {danger && (
            <span className="flex h-6 w-6 items-center justify-center rounded-full bg-red/15 text-red">
              <Icon name="warning" size={14} />
            </span>
          )}
          <span>{title}</span>
        </div>
        <p className="mt-2 text-sm break-words text-secondary">{message}</p>
        <div className="mt-4 flex justify-end gap-2">
          <button type="button" onClick={onCancel} className={buttonClass('plain')}>
            {cancelLabel}
          </button>
          <button
            type="button"
            onClick={onConfirm}
            className={buttonClass(danger ? 'danger' : 'primary')}
          >
            {confirmLabel}
          </button>
        </div>
      </div>
    </Backdrop>
  );
}
