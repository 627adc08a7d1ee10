// A tab's panes: the main pane (Claude Code) alone, or beside the area of further shell panes,
// stacked ("horizontal") or side by side ("vertical"), with draggable bars between them. The
// controls sit beside the terminals, never over them (a program's status line and a prompt
// at the last column stay visible): "Add terminal" and the layout switch in a strip along the
// bottom, each further pane's close button in a slim bar above it.
import { Fragment, useEffect, useRef, useState } from 'react';
import { terminalId } from '../../lib/paths';
import { useAppStore } from '../../store/appStore';
import type { Tab } from '../../store/types';
import { TerminalPane } from './TerminalPane';
import { Icon } from '../Icon';
import { DragBar } from './DragBar';
import { FAILURE_AT } from '../../store/failures';
import { FailureNotice } from '../FailureNotice';

// Percent of an extent that a drag of delta pixels moves.
export function dragPercent(delta: number, extent: number): number {
  return extent > 0 ? (delta / extent) * 100 : 0;
}

function CornerButton({ title, onClick, children }: { title: string; onClick: () => void; children: React.ReactNode }) {
  return (
    <button
      type="button"
      title={title}
      aria-label={title}
      onClick={onClick}
      className="no-drag flex h-5 w-5 items-center justify-center rounded text-secondary hover:bg-hover hover:text-primary"
    >
      {children}
    </button>
  );
}

export function SplitView({ tab, isActive }: { tab: Tab; isActive: boolean }) {
  const { addSplit, removeSplit, setSplitSize, toggleSplitLayout, setActiveSplit, clearNeedsRestart } =
    useAppStore.getState();
  const [restarts, setRestarts] = useState(0);
  const row = useRef<HTMLDivElement>(null);
  const area = useRef<HTMLDivElement>(null);

  // A restart request makes the main pane anew once; it spawns again with the tab's session.
  useEffect(() => {
    if (!tab.needsRestart) return;
    setRestarts((n) => n + 1);
    const frame = requestAnimationFrame(() => clearNeedsRestart(tab.id));
    return () => cancelAnimationFrame(frame);
  }, [tab.needsRestart, tab.id, clearNeedsRestart]);

  const main = tab.splits.find((s) => s.isMain) ?? tab.splits[0];
  const others = tab.splits.filter((s) => s !== main);
  const mainFocused = isActive && (!tab.activeSplitId || tab.activeSplitId === main?.id);
  if (!main) return null;

  const mainPane = (
    <TerminalPane
      key={`${tab.id}|${tab.projectPath}|main|${restarts}`}
      terminalId={terminalId(tab.id, main)}
      projectPath={tab.projectPath}
      sessionId={tab.sessionId}
      isMain
      isActive={isActive}
      isFocused={mainFocused}
      onFocus={() => setActiveSplit(tab.id, main.id)}
    />
  );

  const addButton = (
    <CornerButton title="Add terminal" onClick={() => addSplit(tab.id)}>
      <Icon name="add" size={14} />
    </CornerButton>
  );

  const stacked = tab.splitLayout === 'horizontal';
  const areaExtent = () => (stacked ? area.current?.clientHeight : area.current?.clientWidth) ?? 0;

  return (
    <div className="flex h-full w-full flex-col">
      {/* The main pane keeps its place in the tree whatever the layout, so adding or removing
          the first further pane never restarts Claude Code. */}
      <div ref={row} className="flex min-h-0 w-full flex-1">
        <div className="h-full min-w-0" style={{ width: others.length > 0 ? `${main.size}%` : '100%' }}>
          {mainPane}
        </div>
        {others.length > 0 && (
          <>
            <DragBar
              direction="vertical"
              onDrag={(d) => {
                const m = useAppStore
                  .getState()
                  .tabs.find((t) => t.id === tab.id)
                  ?.splits.find((s) => s.isMain);
                if (m) setSplitSize(tab.id, m.id, m.size + dragPercent(d, row.current?.clientWidth ?? 0));
              }}
            />
            <div
              ref={area}
              data-split-area
              className={`flex h-full min-w-0 flex-1 ${stacked ? 'flex-col' : 'flex-row'}`}
            >
              {others.map((split, i) => (
                <Fragment key={split.id}>
                  {i > 0 && (
                    <DragBar
                      direction={stacked ? 'horizontal' : 'vertical'}
                      onDrag={(d) => {
                        const prev = useAppStore
                          .getState()
                          .tabs.find((t) => t.id === tab.id)
                          ?.splits.find((s) => s.id === others[i - 1].id);
                        if (prev) setSplitSize(tab.id, prev.id, prev.size + dragPercent(d, areaExtent()));
                      }}
                    />
                  )}
                  <div
                    className="group flex min-h-0 min-w-0 flex-col"
                    style={stacked ? { height: `${split.size}%` } : { width: `${split.size}%` }}
                  >
                    <div className="flex h-5 shrink-0 items-center justify-end border-b border-border px-1">
                      <button
                        type="button"
                        title="Close terminal"
                        aria-label="Close terminal"
                        onClick={() => removeSplit(tab.id, split.id)}
                        className="invisible flex h-4 w-4 items-center justify-center rounded text-secondary group-hover:visible hover:bg-hover hover:text-primary"
                      >
                        <Icon name="close" size={12} />
                      </button>
                    </div>
                    <div className="min-h-0 flex-1">
                      <TerminalPane
                        key={`${split.id}|${tab.projectPath}`}
                        terminalId={terminalId(tab.id, split)}
                        projectPath={tab.projectPath}
                        sessionId={null}
                        isMain={false}
                        isActive={isActive}
                        isFocused={isActive && tab.activeSplitId === split.id}
                        onFocus={() => setActiveSplit(tab.id, split.id)}
                      />
                    </div>
                  </div>
                </Fragment>
              ))}
            </div>
          </>
        )}
      </div>
      <FailureNotice place={FAILURE_AT.panes(tab.id)} className="shrink-0 border-t border-border px-2" />
      <div
        className="flex h-6 shrink-0 items-center justify-end gap-1 border-t border-border px-2"
        data-testid="split-controls"
      >
        {others.length > 0 && (
          <CornerButton
            title={stacked ? 'Switch to horizontal layout' : 'Switch to vertical layout'}
            onClick={() => toggleSplitLayout(tab.id)}
          >
            <Icon name={stacked ? 'split-horizontal' : 'split-vertical'} size={14} />
          </CornerButton>
        )}
        {addButton}
      </div>
    </div>
  );
}
