// A centred box over the darkened page with a title and a close glyph; a click outside or
// Escape closes.
import type { ReactNode } from 'react';
import { Backdrop } from '../Backdrop';
import { useEscapeLayer } from '../escapeLayers';
import { Icon } from '../Icon';

export function Modal({
  title,
  width,
  testId,
  onClose,
  children,
}: {
  title: string;
  width: string;
  testId: string;
  onClose: () => void;
  children: ReactNode;
}) {
  const keyboard = useEscapeLayer(true, onClose);
  return (
    <Backdrop testId={testId} onClose={onClose}>
      <div
        ref={keyboard}
        role="dialog"
        aria-modal="true"
        aria-label={title}
        className={`${width} rounded-lg border border-border bg-card p-4 text-primary shadow-xl`}
      >
        <div className="flex items-center text-sm font-semibold">
          <span>{title}</span>
          <button type="button" aria-label="Close" onClick={onClose} className="ml-auto text-muted hover:text-primary">
            <Icon name="close" size={14} />
          </button>
        </div>
        {children}
      </div>
    </Backdrop>
  );
}

export function ErrorBox({ text, testId }: { text: string; testId?: string }) {
  return (
    <div
      className="mt-3 rounded border border-red/40 bg-red/10 px-2 py-1 text-xs break-words whitespace-pre-wrap text-red"
      data-testid={testId}
    >
      {text}
    </div>
  );
}
