// A tab's panes: the main pane (Claude Code) alone, or beside the area of further shell panes,
// stacked ("horizontal") or side by side ("vertical"), with draggable bars between them.
import { Fragment, useEffect, useRef, useState } from 'react';
import { terminalId } from '../../lib/paths';
import { useAppStore } from '../../store/appStore';
import type { Tab } from '../../store/types';
import { TerminalPane } from '../../terminal/TerminalPane';
import { Icon } from '../Icon';
import { DragBar } from './DragBar';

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
      className="no-drag flex h-7 w-7 items-center justify-center rounded-md border border-border bg-card text-secondary opacity-70 hover:bg-hover hover:text-primary hover:opacity-100"
    >
      {children}
    </button>
  );
}

export function SplitView({ tab, isActive }: { tab: Tab; isActive: boolean }) {
  const scrollback = useAppStore((s) => s.config.terminalScrollback);
  const { addSplit, removeSplit, setSplitSize, toggleSplitLayout, setActiveSplit, clearNeedsRestart } = useAppStore.getState();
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
      key={`${tab.id}|${tab.projectPath}|${scrollback}|main|${restarts}`}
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
    // The main pane keeps its place in the tree whatever the layout, so adding or removing
    // the first further pane never restarts Claude Code.
    <div ref={row} className="relative flex h-full w-full">
      <div className="h-full min-w-0" style={{ width: others.length > 0 ? `${main.size}%` : '100%' }}>
        {mainPane}
      </div>
      {others.length === 0 && <div className="absolute right-2 bottom-2 z-10">{addButton}</div>}
      {others.length > 0 && (
      <>
      <DragBar
        direction="vertical"
        onDrag={(d) => {
          const m = useAppStore.getState().tabs.find((t) => t.id === tab.id)?.splits.find((s) => s.isMain);
          if (m) setSplitSize(tab.id, m.id, m.size + dragPercent(d, row.current?.clientWidth ?? 0));
        }}
      />
      <div className="relative min-w-0 flex-1">
        <div ref={area} className={`flex h-full w-full ${stacked ? 'flex-col' : 'flex-row'}`}>
          {others.map((split, i) => (
            <Fragment key={split.id}>
              {i > 0 && (
                <DragBar
                  direction={stacked ? 'horizontal' : 'vertical'}
                  onDrag={(d) => {
                    const prev = useAppStore.getState().tabs.find((t) => t.id === tab.id)?.splits.find((s) => s.id === others[i - 1].id);
                    if (prev) setSplitSize(tab.id, prev.id, prev.size + dragPercent(d, areaExtent()));
                  }}
                />
              )}
              <div className="group relative min-h-0 min-w-0" style={stacked ? { height: `${split.size}%` } : { width: `${split.size}%` }}>
                <TerminalPane
                  key={`${split.id}|${tab.projectPath}|${scrollback}`}
                  terminalId={terminalId(tab.id, split)}
                  projectPath={tab.projectPath}
                  sessionId={null}
                  isMain={false}
                  isActive={isActive}
                  isFocused={isActive && tab.activeSplitId === split.id}
                  onFocus={() => setActiveSplit(tab.id, split.id)}
                />
                <button
                  type="button"
                  title="Close terminal"
                  aria-label="Close terminal"
                  onClick={() => removeSplit(tab.id, split.id)}
                  className="absolute top-1 right-1 z-10 hidden h-6 w-6 items-center justify-center rounded bg-card text-secondary group-hover:flex hover:text-primary"
                >
                  <Icon name="close" size={14} />
                </button>
              </div>
            </Fragment>
          ))}
        </div>
        <div className="absolute right-2 bottom-2 z-10 flex gap-1">
          <CornerButton
            title={stacked ? 'Switch to horizontal layout' : 'Switch to vertical layout'}
            onClick={() => toggleSplitLayout(tab.id)}
          >
            <Icon name={stacked ? 'split-horizontal' : 'split-vertical'} size={14} />
          </CornerButton>
          {addButton}
        </div>
      </div>
      </>
      )}
    </div>
  );
}
