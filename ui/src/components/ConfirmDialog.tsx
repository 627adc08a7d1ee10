// A centred question over a darkened page; Escape cancels and Enter confirms while it is open,
// except on the Cancel button, where Enter presses what the keyboard is on. It opens with the
// keyboard on the confirm button, the one Enter presses.
// Every question is asked about the active project's lists: it hands that project to the confirm
// action and is cancelled when the active project changes. Its first line names the project, or,
// for an item of the user's own (a global skill, a user-scope MCP server), the item's scope.
import { useEffect, useRef } from 'react';
import { Backdrop } from './Backdrop';
import { DialogProject, useBoundProject, type ItemScope } from './boundProject';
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
  // The item asked about belongs to no project: its scope takes the project's place.
  scope?: ItemScope;
  // Called with the project the question was asked about.
  onConfirm: (project: string | null) => void;
  onCancel: () => void;
}

// Mounted only while open, so each question takes the project active when it is asked.
export function ConfirmDialog(props: ConfirmDialogProps) {
  return props.open ? <ConfirmBox {...props} /> : null;
}

function ConfirmBox({
  title,
  message,
  confirmLabel = 'Delete',
  cancelLabel = 'Cancel',
  variant = 'danger',
  scope,
  onConfirm,
  onCancel,
}: ConfirmDialogProps) {
  const { project } = useBoundProject(onCancel);
  const actions = useRef({ onConfirm: () => onConfirm(project), onCancel });
  actions.current = { onConfirm: () => onConfirm(project), onCancel };

  const keyboard = useEscapeLayer(true, () => actions.current.onCancel());
  const cancel = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    // Captured before the window-wide shortcuts, so Enter confirms only this dialog.
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Enter') return;
      e.preventDefault();
      e.stopImmediatePropagation();
      if (e.target === cancel.current) actions.current.onCancel();
      else actions.current.onConfirm();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, []);

  const danger = variant === 'danger';
  return (
    <Backdrop testId="confirm-backdrop" onClose={onCancel}>
      <div
        ref={keyboard}
        role="dialog"
        aria-modal="true"
        aria-label={title}
        className="w-80 rounded-lg border border-border bg-card p-4 text-primary shadow-xl"
      >
        <div className="flex items-center gap-2 text-sm font-semibold">
          {danger && (
            <span className="flex h-6 w-6 items-center justify-center rounded-full bg-red/15 text-red">
              <Icon name="warning" size={14} />
            </span>
          )}
          <span>{title}</span>
        </div>
        <DialogProject project={project} scope={scope} />
        <p className="mt-2 text-sm break-words text-secondary">{message}</p>
        <div className="mt-4 flex justify-end gap-2">
          <button ref={cancel} type="button" onClick={onCancel} className={buttonClass('plain')}>
            {cancelLabel}
          </button>
          <button
            type="button"
            data-autofocus
            onClick={() => actions.current.onConfirm()}
            className={buttonClass(danger ? 'danger' : 'primary')}
          >
            {confirmLabel}
          </button>
        </div>
      </div>
    </Backdrop>
  );
}
