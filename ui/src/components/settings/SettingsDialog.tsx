// The settings dialog: six tabs of controls that each write their key at once (no Save or
// Cancel), under a line saying when the kernel cannot confine git. Closed by its close button, a
// click beside the card, or Escape; it reopens on the tab it was left on.
import { useEffect, useState } from 'react';
import { getPlatformAdapter } from '../../platform/adapter';
import { ShortcutEditor } from './ShortcutEditor';
import { useAppStore } from '../../store/appStore';
import { useEscapeLayer } from '../escapeLayers';
import { Icon } from '../Icon';
import { FailureNotice } from '../FailureNotice';
import { FAILURE_AT } from '../../store/failures';
import { DisplayTab } from './DisplayTab';
import { GeneralTab } from './GeneralTab';
import { NotificationsTab } from './NotificationsTab';
import { RemoteTab } from './RemoteTab';
import { SETTINGS_TABS, type SettingsTab } from './settingsText';
import { TerminalTab } from './TerminalTab';

// The selected tab outlives the dialog for as long as the page lives.
let lastTab: SettingsTab = 'general';

export function SettingsDialog() {
  const open = useAppStore((s) => s.settingsOpen);
  return open ? <SettingsCard /> : null;
}

const CONTENT: Record<SettingsTab, () => React.JSX.Element> = {
  general: GeneralTab,
  display: DisplayTab,
  notifications: NotificationsTab,
  terminal: TerminalTab,
  shortcuts: ShortcutEditor,
  remote: RemoteTab,
};

// Only informational: a notice that cannot be loaded shows nothing, not a failure.
function ConfinementNotice() {
  const [text, setText] = useState('');
  useEffect(() => {
    let live = true;
    (async () => getPlatformAdapter().getConfinementNotice())()
      .then((t) => live && setText(typeof t === 'string' ? t : ''))
      .catch(() => {});
    return () => {
      live = false;
    };
  }, []);
  if (!text) return null;
  return (
    <div
      data-testid="confinement-notice"
      className="flex items-center gap-1.5 border-b border-border px-4 py-1.5 text-xs text-secondary"
    >
      <Icon name="shield" size={12} />
      <span className="min-w-0 flex-1 break-words">{text}</span>
    </div>
  );
}

function SettingsCard() {
  const [tab, setTab] = useState<SettingsTab>(lastTab);
  const close = () => useAppStore.getState().setSettingsOpen(false);
  // Escape closes the dialog from any field in it too; a shortcut being recorded takes the key
  // before this sees it.
  const keyboard = useEscapeLayer(true, close);
  const select = (t: SettingsTab) => {
    lastTab = t;
    setTab(t);
  };
  const Content = CONTENT[tab];
  return (
    <div
      className="fixed inset-0 z-50 flex items-center justify-center bg-black/60"
      data-testid="settings-backdrop"
      onClick={(e) => {
        if (e.target === e.currentTarget) close();
      }}
    >
      <div
        ref={keyboard}
        role="dialog"
        aria-modal="true"
        aria-label="Settings"
        data-testid="settings-dialog"
        className="flex h-[min(80vh,600px)] w-[640px] max-w-[95vw] flex-col overflow-hidden rounded-lg border border-border bg-card shadow-2xl"
      >
        <div className="flex items-center justify-between border-b border-border px-4 py-3">
          <h2 className="text-base font-semibold text-primary">Settings</h2>
          <button
            type="button"
            aria-label="Close"
            onClick={close}
            className="flex h-7 w-7 items-center justify-center rounded text-secondary hover:bg-hover hover:text-primary"
          >
            <Icon name="close" size={18} />
          </button>
        </div>
        <ConfinementNotice />
        <FailureNotice place={FAILURE_AT.settings} className="border-b border-border px-4" />
        <div className="flex min-h-0 flex-1">
          <nav className="flex w-40 shrink-0 flex-col border-r border-border py-2" role="tablist">
            {SETTINGS_TABS.map(([id, label]) => (
              <button
                key={id}
                type="button"
                role="tab"
                aria-selected={tab === id}
                data-settings-tab={id}
                // The dialog opens with the keyboard on the tab it shows.
                data-autofocus={tab === id ? true : undefined}
                onClick={() => select(id)}
                className={`border-l-2 px-4 py-2 text-left text-sm ${tab === id ? 'border-blue bg-active text-primary' : 'border-transparent text-secondary hover:bg-hover hover:text-primary'}`}
              >
                {label}
              </button>
            ))}
          </nav>
          <div className="min-h-0 flex-1 overflow-y-auto px-5 py-3" data-settings-content={tab}>
            <Content />
          </div>
        </div>
      </div>
    </div>
  );
}
