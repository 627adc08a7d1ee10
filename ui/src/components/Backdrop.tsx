// The darkened page behind a centred dialog; a press on the darkened part itself (not on the
// dialog) asks to close.
import type { ReactNode } from 'react';

export function Backdrop({ testId, onClose, children }: { testId: string; onClose: () => void; children: ReactNode }) {
  return (
    <div
      className="fixed inset-0 z-50 flex items-center justify-center bg-black/60"
      data-testid={testId}
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      {children}
    </div>
  );
}
