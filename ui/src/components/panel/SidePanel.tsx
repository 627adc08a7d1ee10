// The column at the right of the main row: the active project's Claude sections (or the MCP
// and skills browsers on top of them) and its Git tab, or a narrow strip that opens it. The diff
// viewer and the commit dialog live in its container, so they show only while it is open.
import { useAppStore } from '../../store/appStore';
import { CommitDialog } from '../git/CommitDialog';
import { DiffViewer } from '../git/DiffViewer';
import { GitPanel } from '../git/GitPanel';
import { Icon } from '../Icon';
import { McpBrowser } from './mcp/McpBrowser';
import { SkillsBrowser } from './browsers/SkillsBrowser';
import { PanelResizeHandle } from './PanelResizeHandle';
import { SectionList } from './SectionList';

function ClaudeTab() {
  const top = useAppStore((s) => s.navigationStack[s.navigationStack.length - 1]?.view ?? 'main');
  if (top === 'mcp') return <McpBrowser />;
  if (top === 'skills') return <SkillsBrowser />;
  return <SectionList />;
}

export function SidePanel() {
  const panelOpen = useAppStore((s) => s.panelOpen);
  const width = useAppStore((s) => s.config.panelWidth);
  const infoTab = useAppStore((s) => s.activeInfoTab);
  const tab = useAppStore((s) => s.tabs.find((t) => t.id === s.activeTabId));
  const projectPath = tab?.projectPath ?? '';
  const exists = tab?.pathExists ?? true;
  const { togglePanel, setActiveInfoTab } = useAppStore.getState();

  if (projectPath && !exists) return null;
  if (!panelOpen || !projectPath) {
    return (
      <div
        className="flex w-6 shrink-0 flex-col items-center border-l border-border bg-card pt-2"
        data-testid="panel-strip"
      >
        <button
          type="button"
          disabled={!projectPath}
          title={projectPath ? 'Open panel (⌘+B)' : 'Select a project folder first'}
          aria-label={projectPath ? 'Open panel' : 'Select a project folder first'}
          onClick={() => togglePanel()}
          className="flex h-5 w-5 items-center justify-center rounded text-secondary hover:bg-hover hover:text-primary disabled:opacity-40 disabled:hover:bg-transparent"
        >
          <Icon name="chevron-right" size={14} />
        </button>
      </div>
    );
  }

  return (
    <div className="relative flex shrink-0" data-testid="side-panel">
      <PanelResizeHandle />
      <aside className="side-panel flex flex-col border-l border-border bg-card" style={{ width }}>
        <div className="flex h-8 shrink-0 items-stretch border-b border-border">
          {(['claude', 'git'] as const).map((id) => (
            <button
              key={id}
              type="button"
              aria-pressed={infoTab === id}
              onClick={() => setActiveInfoTab(id)}
              className={`flex-1 text-xs font-medium ${infoTab === id ? 'bg-active text-primary' : 'text-secondary hover:bg-hover hover:text-primary'}`}
            >
              {id === 'claude' ? 'Claude' : 'Git'}
            </button>
          ))}
          <button
            type="button"
            title="Close panel (⌘+B)"
            aria-label="Close panel"
            onClick={() => togglePanel()}
            className="flex w-8 items-center justify-center text-secondary hover:bg-hover hover:text-primary"
          >
            <Icon name="chevron-right" size={14} />
          </button>
        </div>
        <div className="min-h-0 flex-1 overflow-y-auto">{infoTab === 'claude' ? <ClaudeTab /> : <GitPanel />}</div>
      </aside>
      <DiffViewer />
      <CommitDialog />
    </div>
  );
}
