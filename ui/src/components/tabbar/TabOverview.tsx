// "All Sessions": one card per tab with its folder, name, status items, last message and
// state; a click on a card activates its tab.
import { useAppStore } from '../../store/appStore';
import { useEscapeLayer } from '../escapeLayers';
import type { Tab } from '../../store/types';
import { OverviewStatusItems } from '../header/StatusItems';
import { Icon } from '../Icon';
import { run } from '../run';
import { RenameInput, useRename } from './rename';
import { StatusDot } from './StatusDot';

export function lastMessagePreview(text: string): string {
  if (!text) return 'No messages';
  const chars = [...text];
  return `"${chars.length > 40 ? `${chars.slice(0, 37).join('')}...` : text}"`;
}

const stateName = (s: string) => s.charAt(0).toUpperCase() + s.slice(1);

function Card({ tab, rename }: { tab: Tab; rename: ReturnType<typeof useRename> }) {
  const renaming = rename.renamingId === tab.id;
  return (
    <div
      role="button"
      tabIndex={0}
      data-tab-card={tab.id}
      onClick={() => {
        if (renaming) return;
        const s = useAppStore.getState();
        run('setActiveTab', s.setActiveTab(tab.id));
        s.setOverviewOpen(false);
      }}
      className="group flex min-w-0 cursor-pointer flex-col gap-1.5 rounded-lg border border-border bg-base p-3 text-left hover:bg-hover"
    >
      <div
        className="truncate text-xs text-muted"
        style={{ direction: 'rtl', textAlign: 'left' }}
        title={tab.projectPath}
      >
        <bdi dir="ltr">{tab.projectPath || '\u00a0'}</bdi>
      </div>
      <div className="flex min-w-0 items-center gap-1">
        {renaming ? (
          <RenameInput tab={tab} rename={rename} width={160} />
        ) : (
          <>
            <span className="truncate text-sm font-medium text-primary">{tab.title}</span>
            <button
              type="button"
              title="Edit project name"
              aria-label="Edit project name"
              onClick={(e) => {
                e.stopPropagation();
                rename.start(tab);
              }}
              className="invisible flex h-5 w-5 items-center justify-center rounded text-muted group-hover:visible hover:text-primary"
            >
              <Icon name="edit" size={12} />
            </button>
          </>
        )}
      </div>
      <OverviewStatusItems tab={tab} />
      <div className="truncate text-xs text-secondary italic">{lastMessagePreview(tab.lastMessage)}</div>
      <div className="flex items-center gap-1.5 text-xs text-secondary">
        <StatusDot status={tab.status} showIdle />
        {stateName(tab.status)}
      </div>
    </div>
  );
}

// Mounted only while open, so closing ends any renaming in it.
export function TabOverview() {
  const open = useAppStore((s) => s.overviewOpen);
  return open ? <OverviewBox /> : null;
}

function OverviewBox() {
  const tabs = useAppStore((s) => s.tabs);
  const rename = useRename();
  const close = () => useAppStore.getState().setOverviewOpen(false);
  const keyboard = useEscapeLayer(true, close, false);
  return (
    <div
      className="fixed inset-0 z-40 flex items-center justify-center bg-black/60"
      data-testid="tab-overview"
      onClick={(e) => {
        if (e.target === e.currentTarget) close();
      }}
    >
      <div
        ref={keyboard}
        className="flex max-h-[85vh] w-[90vw] max-w-[90vw] flex-col overflow-hidden rounded-lg border border-border bg-card shadow-xl"
      >
        <div className="flex items-center justify-between border-b border-border px-4 py-2">
          <div className="text-sm font-semibold text-primary">All Sessions</div>
          <button
            type="button"
            aria-label="Close"
            onClick={close}
            className="flex h-6 w-6 items-center justify-center rounded text-secondary hover:bg-hover hover:text-primary"
          >
            <Icon name="close" size={14} />
          </button>
        </div>
        <div className="grid grid-cols-1 gap-3 overflow-y-auto p-4 sm:grid-cols-2 lg:grid-cols-3 xl:grid-cols-4">
          {tabs.map((t) => (
            <Card key={t.id} tab={t} rename={rename} />
          ))}
        </div>
      </div>
    </div>
  );
}
