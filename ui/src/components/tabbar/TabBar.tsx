// The row of tabs: select, close, rename by double-click, reorder by dragging, a new tab and
// the tab overview.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { useAppStore } from '../../store/appStore';
import type { Tab } from '../../store/types';
import { Icon } from '../Icon';
import { run } from '../run';
import { RenameInput, useRename } from './rename';
import { StatusDot } from './StatusDot';
import { DRAG_THRESHOLD_PX, dropTarget, insertionIndex } from './tabDrag';

interface DragState {
  isDragging: boolean;
  draggedIndex: number;
  startX: number;
  currentX: number;
  currentY: number;
  tabWidth: number;
  tabHeight: number;
  offsetX: number;
}

function FourSquares() {
  return (
    <svg width="16" height="16" viewBox="0 0 16 16" aria-hidden fill="currentColor">
      <rect x="1" y="1" width="6" height="6" rx="1.5" />
      <rect x="9" y="1" width="6" height="6" rx="1.5" />
      <rect x="1" y="9" width="6" height="6" rx="1.5" />
      <rect x="9" y="9" width="6" height="6" rx="1.5" />
    </svg>
  );
}

// Scrolls the strip the least that shows all of `els` (as much as fits, from their left end).
function reveal(strip: HTMLElement, els: HTMLElement[]): void {
  const box = strip.getBoundingClientRect();
  const rects = els.map((e) => e.getBoundingClientRect());
  const left = Math.min(...rects.map((r) => r.left)) - box.left + strip.scrollLeft;
  const right = Math.max(...rects.map((r) => r.right)) - box.left + strip.scrollLeft;
  if (right > strip.scrollLeft + strip.clientWidth) strip.scrollLeft = right - strip.clientWidth;
  if (left < strip.scrollLeft) strip.scrollLeft = left;
}

export function TabBar() {
  const tabs = useAppStore((s) => s.tabs);
  const activeTabId = useAppStore((s) => s.activeTabId);
  const rename = useRename();
  const [drag, setDrag] = useState<DragState | null>(null);
  const tabRefs = useRef(new Map<string, HTMLDivElement>());
  const suppressClick = useRef(false);
  const dragRef = useRef<DragState | null>(null);
  dragRef.current = drag;
  const stripRef = useRef<HTMLDivElement>(null);
  const addRef = useRef<HTMLButtonElement>(null);

  // The active tab is always in view, and the new-tab button with it when the tab is the last.
  const last = tabs[tabs.length - 1]?.id;
  useLayoutEffect(() => {
    const strip = stripRef.current;
    const el = activeTabId ? tabRefs.current.get(activeTabId) : undefined;
    if (!strip || !el) return;
    reveal(strip, activeTabId === last && addRef.current ? [el, addRef.current] : [el]);
  }, [activeTabId, last, tabs.length]);

  const centres = () =>
    useAppStore.getState().tabs.map((t) => {
      const r = tabRefs.current.get(t.id)?.getBoundingClientRect();
      return r ? r.left + r.width / 2 : 0;
    });

  useEffect(() => {
    if (!drag) return;
    const move = (e: MouseEvent) =>
      setDrag((d) =>
        d
          ? {
              ...d,
              currentX: e.clientX,
              currentY: e.clientY,
              isDragging: d.isDragging || Math.abs(e.clientX - d.startX) > DRAG_THRESHOLD_PX,
            }
          : d,
      );
    const up = (e: MouseEvent) => {
      const d = dragRef.current;
      setDrag(null);
      if (!d?.isDragging) return;
      suppressClick.current = true;
      setTimeout(() => (suppressClick.current = false), 0);
      const target = dropTarget(d.draggedIndex, centres(), e.clientX);
      if (target !== d.draggedIndex) run('reorderTabs', useAppStore.getState().reorderTabs(d.draggedIndex, target));
    };
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', up);
    return () => {
      window.removeEventListener('mousemove', move);
      window.removeEventListener('mouseup', up);
    };
    // Listeners live from the press to the release only.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [drag !== null]);

  // The pointer may leave the bar while dragging; the closed hand follows it everywhere.
  const isDragging = drag?.isDragging === true;
  useEffect(() => {
    if (!isDragging) return;
    const body = document.body.style;
    const before = body.cursor;
    body.cursor = 'grabbing';
    return () => {
      body.cursor = before;
    };
  }, [isDragging]);

  const dragging = drag?.isDragging ? drag : null;
  const gapBefore = dragging ? insertionIndex(centres(), dragging.currentX) : -1;
  const allHaveProject = tabs.every((t) => t.projectPath !== '');
  const dragged = dragging ? tabs[dragging.draggedIndex] : undefined;

  const press = (e: React.MouseEvent, tab: Tab, index: number) => {
    if (e.button !== 0 || rename.renamingId === tab.id) return;
    const r = e.currentTarget.getBoundingClientRect();
    setDrag({
      isDragging: false,
      draggedIndex: index,
      startX: e.clientX,
      currentX: e.clientX,
      currentY: e.clientY,
      tabWidth: r.width,
      tabHeight: r.height,
      offsetX: e.clientX - r.left,
    });
  };

  return (
    <div className="flex h-9 shrink-0 items-stretch border-b border-border bg-card" data-testid="tab-bar">
      <div
        ref={stripRef}
        className="flex min-w-0 flex-1 items-stretch overflow-x-auto [scrollbar-width:none] [&::-webkit-scrollbar]:hidden"
        onWheel={(e) => {
          e.currentTarget.scrollLeft += e.deltaY !== 0 ? e.deltaY : e.deltaX;
        }}
      >
        {tabs.map((tab, index) => {
          const active = tab.id === activeTabId;
          const ring = tab.hasNotification && !active;
          return (
            <div
              key={tab.id}
              ref={(el) => {
                if (el) tabRefs.current.set(tab.id, el);
                else tabRefs.current.delete(tab.id);
              }}
              role="tab"
              aria-selected={active}
              data-tab-id={tab.id}
              data-status={tab.status}
              onMouseDown={(e) => press(e, tab, index)}
              onClick={() => {
                if (suppressClick.current || dragging || rename.renamingId === tab.id) return;
                run('setActiveTab', useAppStore.getState().setActiveTab(tab.id));
              }}
              onDoubleClick={() => rename.start(tab)}
              style={{
                marginLeft: index === gapBefore && dragging?.draggedIndex !== index ? 8 : undefined,
                opacity: dragging?.draggedIndex === index ? 0.3 : undefined,
              }}
              className={`group flex shrink-0 ${dragging ? 'cursor-grabbing' : 'cursor-pointer'} items-center gap-1.5 border-r border-border px-3 text-xs select-none ${
                active ? 'active-tab text-primary' : 'text-secondary hover:bg-hover hover:text-primary'
              } ${ring ? 'ring-1 ring-green ring-inset' : ''}`}
            >
              <StatusDot status={tab.status} />
              {rename.renamingId === tab.id ? (
                <RenameInput tab={tab} rename={rename} />
              ) : (
                <span className="max-w-[120px] truncate">{tab.title}</span>
              )}
              <button
                type="button"
                aria-label="Close tab"
                onMouseDown={(e) => e.stopPropagation()}
                onClick={(e) => {
                  e.stopPropagation();
                  run('closeTab', useAppStore.getState().closeTab(tab.id));
                }}
                className="invisible flex h-4 w-4 items-center justify-center rounded text-muted group-hover:visible hover:bg-active hover:text-primary"
              >
                <Icon name="close" size={12} />
              </button>
            </div>
          );
        })}
        {allHaveProject && (
          <button
            ref={addRef}
            type="button"
            title="New Tab (⌘+T)"
            aria-label="New Tab"
            onClick={() => run('createTab', useAppStore.getState().createTab())}
            className="flex w-8 shrink-0 items-center justify-center text-secondary hover:bg-hover hover:text-primary"
          >
            <Icon name="add" size={14} />
          </button>
        )}
      </div>
      <button
        type="button"
        title="Tab Overview (⌘+Shift+A)"
        aria-label="Tab Overview"
        onClick={() => useAppStore.getState().setOverviewOpen(true)}
        className="flex w-9 shrink-0 items-center justify-center border-l border-border text-secondary hover:bg-hover hover:text-primary"
      >
        <FourSquares />
      </button>
      {dragging && dragged && (
        <div
          className="pointer-events-none fixed z-50 flex items-center gap-1.5 rounded border border-border bg-card px-3 text-xs text-primary shadow-lg"
          style={{
            left: dragging.currentX - dragging.offsetX,
            top: dragging.currentY - dragging.tabHeight / 2,
            width: dragging.tabWidth,
            height: dragging.tabHeight,
          }}
        >
          {(dragged.status === 'working' || dragged.status === 'finishing') && <StatusDot status={dragged.status} />}
          <span className="truncate">{dragged.title}</span>
        </div>
      )}
    </div>
  );
}
