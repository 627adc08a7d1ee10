// One layer per tab, stacked in one place; only the active tab's layer shows, the others stay
// alive (hidden) so their terminals keep running.
import { useAppStore } from '../../store/appStore';
import { resolveTerminalTheme, paneBackground } from '../../terminal/colors';
import { usePrefersDark } from '../usePrefersDark';
import { FolderNotFound } from './FolderNotFound';
import { SplitView } from './SplitView';
import { StartScreen } from './StartScreen';

export function TerminalArea() {
  const tabs = useAppStore((s) => s.tabs);
  const activeTabId = useAppStore((s) => s.activeTabId);
  const theme = useAppStore((s) => s.config.theme);
  const vibrancy = useAppStore((s) => s.config.windowVibrancy);
  const prefersDark = usePrefersDark();
  const background = paneBackground(resolveTerminalTheme(theme, prefersDark), Boolean(vibrancy));

  return (
    <div className="relative min-w-0 flex-1" style={{ background }} data-testid="terminal-area">
      {tabs.map((tab) => {
        const active = tab.id === activeTabId;
        return (
          <div
            key={tab.id}
            className="absolute inset-0"
            style={{ display: active ? 'block' : 'none' }}
            data-tab-layer={tab.id}
            aria-hidden={!active}
          >
            {!tab.projectPath ? (
              <StartScreen tabId={tab.id} />
            ) : !tab.pathExists ? (
              <FolderNotFound tabId={tab.id} path={tab.projectPath} />
            ) : (
              <SplitView tab={tab} isActive={active} />
            )}
          </div>
        );
      })}
    </div>
  );
}
