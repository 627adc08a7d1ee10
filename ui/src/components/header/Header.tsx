// The top bar: the active tab's live status items, the session search and the settings.
import { useAppStore } from '../../store/appStore';
import { Icon } from '../Icon';
import { HeaderStatusItems } from './StatusItems';

export function Header() {
  const tab = useAppStore((s) => s.tabs.find((t) => t.id === s.activeTabId));
  const { setSessionSearchOpen, setSettingsOpen } = useAppStore.getState();
  return (
    <header
      className="drag-region flex h-11 shrink-0 items-center justify-between gap-3 border-b border-border bg-card px-3"
      data-drag-region
    >
      <HeaderStatusItems tab={tab} />
      <div className="no-drag flex shrink-0 items-center gap-1">
        <button
          type="button"
          title="Search sessions (⌘F)"
          onClick={() => setSessionSearchOpen(true)}
          className="flex items-center gap-1.5 rounded-md px-2 py-1 text-xs text-secondary hover:bg-hover hover:text-primary"
        >
          <Icon name="search" size={14} />
          <span className="hidden sm:inline">Search</span>
          <kbd className="hidden rounded bg-active px-1 font-sans text-[10px] text-muted sm:inline">⌘F</kbd>
        </button>
        <button
          type="button"
          title="Settings"
          aria-label="Settings"
          onClick={() => setSettingsOpen(true)}
          className="flex h-7 w-7 items-center justify-center rounded-md text-secondary hover:bg-hover hover:text-primary"
        >
          <Icon name="gear" size={16} />
        </button>
      </div>
    </header>
  );
}
