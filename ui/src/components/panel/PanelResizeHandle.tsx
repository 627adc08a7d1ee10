// The bar on the side panel's left edge: dragging it left widens the panel. The width follows
// the pointer in memory (clamped by the store) and is saved once, when the drag ends.
import { useEffect, useRef, useState } from 'react';
import { useAppStore } from '../../store/appStore';

function applyDelta(delta: number) {
  const s = useAppStore.getState();
  s.setPanelWidth(s.config.panelWidth - delta);
}

export function PanelResizeHandle() {
  const [dragging, setDragging] = useState(false);
  const last = useRef(0);
  const touch = typeof navigator !== 'undefined' && navigator.maxTouchPoints > 0;

  useEffect(() => {
    if (!dragging) return;
    const move = (x: number) => {
      const delta = x - last.current;
      last.current = x;
      if (delta !== 0) applyDelta(delta);
    };
    const mouseMove = (e: MouseEvent) => move(e.clientX);
    const touchMove = (e: TouchEvent) => {
      if (e.touches.length === 1) move(e.touches[0].clientX);
    };
    const end = () => setDragging(false);
    window.addEventListener('mousemove', mouseMove);
    window.addEventListener('mouseup', end);
    window.addEventListener('touchmove', touchMove);
    window.addEventListener('touchend', end);
    window.addEventListener('touchcancel', end);
    return () => {
      window.removeEventListener('mousemove', mouseMove);
      window.removeEventListener('mouseup', end);
      window.removeEventListener('touchmove', touchMove);
      window.removeEventListener('touchend', end);
      window.removeEventListener('touchcancel', end);
      useAppStore.getState().savePanelWidth();
    };
  }, [dragging]);

  return (
    <div
      role="separator"
      aria-orientation="vertical"
      aria-label="Resize panel"
      data-dragging={dragging || undefined}
      className={`relative w-1 shrink-0 cursor-col-resize ${dragging ? 'bg-blue' : 'bg-transparent hover:bg-border'}`}
      onMouseDown={(e) => {
        if (e.button !== 0) return;
        e.preventDefault();
        last.current = e.clientX;
        setDragging(true);
      }}
      onTouchStart={(e) => {
        if (e.touches.length !== 1) return;
        last.current = e.touches[0].clientX;
        setDragging(true);
      }}
    >
      {touch && (
        <>
          <div className="absolute inset-y-0 -right-3 -left-3" />
          <div className="absolute top-1/2 left-1/2 flex -translate-x-1/2 -translate-y-1/2 flex-col gap-1">
            {[0, 1, 2].map((i) => (
              <span key={i} className="block h-1 w-1 rounded-full bg-muted" />
            ))}
          </div>
        </>
      )}
    </div>
  );
}
