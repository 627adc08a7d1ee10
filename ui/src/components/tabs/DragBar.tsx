// A bar between panes that reports each pointer movement while dragged, as the distance in
// pixels since the previous movement (along x for a vertical bar, along y for a horizontal one).
import { useEffect, useRef, useState } from 'react';

export function DragBar({
  direction,
  onDrag,
}: {
  direction: 'vertical' | 'horizontal';
  onDrag: (delta: number) => void;
}) {
  const [dragging, setDragging] = useState(false);
  const last = useRef(0);
  const onDragRef = useRef(onDrag);
  onDragRef.current = onDrag;

  useEffect(() => {
    if (!dragging) return;
    const move = (e: MouseEvent) => {
      const at = direction === 'vertical' ? e.clientX : e.clientY;
      const delta = at - last.current;
      last.current = at;
      if (delta !== 0) onDragRef.current(delta);
    };
    const up = () => setDragging(false);
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', up);
    return () => {
      window.removeEventListener('mousemove', move);
      window.removeEventListener('mouseup', up);
    };
  }, [dragging, direction]);

  const vertical = direction === 'vertical';
  return (
    <div
      role="separator"
      aria-orientation={vertical ? 'vertical' : 'horizontal'}
      data-dragging={dragging || undefined}
      className={`${vertical ? 'w-1 cursor-col-resize' : 'h-1 cursor-row-resize'} shrink-0 ${
        dragging ? 'bg-blue' : 'bg-border hover:bg-blue/50'
      }`}
      onMouseDown={(e) => {
        if (e.button !== 0) return;
        e.preventDefault();
        last.current = vertical ? e.clientX : e.clientY;
        setDragging(true);
      }}
    />
  );
}
