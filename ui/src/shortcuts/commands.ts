// What the keyboard and the native menu do: the actions behind the shortcut ids, the
// window-wide key handler, the terminal pane's share of the shortcuts, and "menu-event" ids.
import { modalOpen, overlayOpen } from '../lib/overlayStack';
import { getPlatformAdapter } from '../platform/adapter';
import { useAppStore, type AppStore } from '../store/appStore';
import { FAILURE_AT } from '../store/failures';
import { isMacPlatform, matchShortcut, shortcutsInForce, type KeyLike, type ShortcutAction } from '../lib/shortcuts';

const log = (prefix: string) => (e: unknown) => console.error(prefix, e);

// An agent command or a chosen file typed into the active tab's terminal: a failure is shown on
// that terminal, and one that works takes an earlier failure there away.
function intoTerminal(store: AppStore, tabId: string | null, prefix: string, work: Promise<void>): void {
  const place = tabId ? FAILURE_AT.terminal(tabId) : null;
  Promise.resolve(work).then(
    () => place && store.getState().dismissFailure(place),
    (e: unknown) => {
      console.error(prefix, e);
      if (place) store.getState().showFailure(place, e);
    },
  );
}

// Runs one shortcut action against the store (the page's store unless another is given). While
// a modal dialog is open nothing acts: what the keys and the menu would do to the tabs, the
// panel, the terminals or the window would happen unseen beneath it (Ctrl+W would end a tab's
// agent behind a confirmation). An overlay opens only while none is open (it would open beneath
// the one on screen, and Escape would close it unseen); a toggle still closes its own.
export function runShortcutAction(action: ShortcutAction, store: AppStore = useAppStore): void {
  if (modalOpen()) return;
  const s = store.getState();
  const tabId = s.activeTabId;
  switch (action) {
    case 'togglePanel':
      return s.togglePanel();
    case 'toggleInfoTab':
      return s.setActiveInfoTab(s.activeInfoTab === 'claude' ? 'git' : 'claude');
    case 'newTab':
      return s.newTab();
    case 'closeTab':
      if (tabId) s.closeTab(tabId).catch(log('[shortcut] Failed to close tab:'));
      return;
    case 'compact':
      return intoTerminal(store, tabId, '[shortcut] Failed to compact:', s.compact());
    case 'clear':
      return intoTerminal(store, tabId, '[shortcut] Failed to clear:', s.clear());
    case 'settings':
      if (!overlayOpen()) s.setSettingsOpen(true);
      return;
    case 'memory':
      return intoTerminal(store, tabId, '[shortcut] Failed to open memory:', s.openMemory());
    case 'doctor':
      return intoTerminal(store, tabId, '[shortcut] Failed to run doctor:', s.runDoctor());
    case 'tabOverview':
      if (s.overviewOpen) s.setOverviewOpen(false);
      else if (!overlayOpen()) s.setOverviewOpen(true);
      return;
    case 'navigateBack':
      if (s.navigationStack.length > 1) s.popNavigation();
      return;
    case 'prevTab':
      return s.prevTab();
    case 'nextTab':
      return s.nextTab();
    case 'addSplit':
      if (tabId) s.addSplit(tabId);
      return;
    case 'toggleSplitLayout':
      if (tabId) s.toggleSplitLayout(tabId);
      return;
    case 'prevSplit':
      if (tabId) s.focusPrevSplit(tabId);
      return;
    case 'nextSplit':
      if (tabId) s.focusNextSplit(tabId);
      return;
    case 'selectImage':
      return intoTerminal(store, tabId, '[shortcut] Failed to select image:', s.selectImageFile());
    case 'screenCapture':
      return intoTerminal(store, tabId, '[shortcut] Failed to capture:', s.startCapture());
    case 'sessionSearch':
      if (!overlayOpen()) s.setSessionSearchOpen(true);
      return;
    case 'toggleDiffView':
      if (s.diffViewOpen) s.setDiffViewOpen(false);
      else if (!overlayOpen()) s.setDiffViewOpen(true);
      return;
  }
}

// Escape: the settings dialog first, then the tab overview, then one side-panel view back.
export function runEscape(store: AppStore = useAppStore): void {
  const s = store.getState();
  if (s.settingsOpen) s.setSettingsOpen(false);
  else if (s.overviewOpen) s.setOverviewOpen(false);
  else if (s.navigationStack.length > 1) s.popNavigation();
}

export interface KeyEventLike extends KeyLike {
  target?: unknown;
  preventDefault?: () => void;
}

// A text field, text area or drop-down of the page: the window-wide shortcuts leave its keys
// alone (a terminal's input is a text area: its pane has a key handler of its own).
export function isTextField(target: unknown): boolean {
  const tag = (target as { tagName?: unknown } | null | undefined)?.tagName;
  return typeof tag === 'string' && ['INPUT', 'TEXTAREA', 'SELECT'].includes(tag.toUpperCase());
}

const digitOf = (e: KeyLike) => (/^[1-9]$/.test(e.key) ? Number(e.key) : null);

// Ctrl+1..9: a tab move, which no modal dialog lets through.
function activateNumber(n: number, store: AppStore): void {
  if (!modalOpen()) store.getState().activateTabNumber(n);
}

type Step = ShortcutAction | 'digit' | 'escape';

const WINDOW_ORDER: Step[] = [
  'togglePanel',
  'toggleInfoTab',
  'newTab',
  'closeTab',
  'digit',
  'tabOverview',
  'compact',
  'clear',
  'settings',
  'navigateBack',
  'prevTab',
  'nextTab',
  'escape',
  'memory',
  'doctor',
  'toggleSplitLayout',
  'addSplit',
  'prevSplit',
  'nextSplit',
  'selectImage',
  'screenCapture',
  'sessionSearch',
  'toggleDiffView',
];

// The window's key-down handler; answers the step it ran, or null.
export function handleWindowKeyDown(
  e: KeyEventLike,
  store: AppStore = useAppStore,
  isMac: boolean = isMacPlatform(),
): Step | null {
  if (isTextField(e.target)) return null;
  const table = shortcutsInForce(store.getState().config.shortcuts);
  for (const step of WINDOW_ORDER) {
    if (step === 'digit') {
      const n = digitOf(e);
      if (n !== null && (e.ctrlKey || e.metaKey)) {
        e.preventDefault?.();
        activateNumber(n, store);
        return step;
      }
    } else if (step === 'escape') {
      if (e.key === 'Escape') {
        runEscape(store);
        return step;
      }
    } else if (matchShortcut(e, table[step], isMac)) {
      e.preventDefault?.();
      runShortcutAction(step, store);
      return step;
    }
  }
  return null;
}

const TERMINAL_ORDER: ShortcutAction[] = [
  'addSplit',
  'toggleSplitLayout',
  'prevSplit',
  'nextSplit',
  'prevTab',
  'nextTab',
  'sessionSearch',
  'toggleInfoTab',
  'togglePanel',
  'newTab',
  'closeTab',
  'compact',
  'clear',
  'settings',
  'memory',
  'doctor',
  'tabOverview',
  'navigateBack',
  'selectImage',
  'screenCapture',
  'toggleDiffView',
];

// On macOS the terminal keeps every other Command key for itself.
const TERMINAL_MAC: ReadonlySet<ShortcutAction> = new Set([
  'addSplit',
  'toggleSplitLayout',
  'prevSplit',
  'nextSplit',
  'prevTab',
  'nextTab',
  'sessionSearch',
  'toggleInfoTab',
  'toggleDiffView',
]);

// A key-down in a terminal pane: true when a shortcut took it (the pane then swallows it), false
// when it belongs to the terminal. Shift+Enter is the pane's own (it writes a line feed).
export function handleTerminalKey(
  e: KeyLike,
  store: AppStore = useAppStore,
  isMac: boolean = isMacPlatform(),
): boolean {
  if (!e.ctrlKey && !e.metaKey) return false;
  const n = digitOf(e);
  if (n !== null && !e.shiftKey && !e.altKey) {
    activateNumber(n, store);
    return true;
  }
  const table = shortcutsInForce(store.getState().config.shortcuts);
  for (const action of TERMINAL_ORDER) {
    if (isMac && !TERMINAL_MAC.has(action)) continue;
    if (matchShortcut(e, table[action], isMac)) {
      runShortcutAction(action, store);
      return true;
    }
  }
  return false;
}

export interface MenuHandlers {
  // "check_updates": an update check that reports every outcome (the updater's own).
  checkForUpdates?: () => void;
}

async function openFolderFromMenu(store: AppStore): Promise<void> {
  const folder = await getPlatformAdapter().selectDirectory();
  if (!folder) return;
  const s = store.getState();
  const active = s.tabs.find((t) => t.id === s.activeTabId);
  if (active && !active.projectPath) await s.setTabProjectPath(active.id, folder);
  else s.createTab(folder);
}

// Menu items that run the shortcut action of the same meaning.
const MENU_ACTIONS: Record<string, ShortcutAction> = {
  new_tab: 'newTab',
  close_tab: 'closeTab',
  settings: 'settings',
  toggle_panel: 'togglePanel',
  tab_overview: 'tabOverview',
  compact: 'compact',
  clear: 'clear',
  prev_tab: 'prevTab',
  next_tab: 'nextTab',
};

// A "menu-event" payload: the chosen item's id. Unknown ids are ignored. While a modal dialog is
// open only the update check acts (its questions are the platform's own dialogs, above the
// window); every other item would act beneath the dialog.
export function handleMenuEvent(id: unknown, handlers: MenuHandlers = {}, store: AppStore = useAppStore): void {
  if (id === 'open_folder') {
    if (modalOpen()) return;
    // Shown where the folder was going: the active tab's start screen, or its terminal.
    const s = store.getState();
    const active = s.tabs.find((t) => t.id === s.activeTabId);
    openFolderFromMenu(store).catch((e: unknown) => {
      console.error('[menu] Failed to open folder:', e);
      if (active)
        store
          .getState()
          .showFailure(active.projectPath ? FAILURE_AT.terminal(active.id) : FAILURE_AT.start(active.id), e);
    });
  } else if (id === 'check_updates') {
    handlers.checkForUpdates?.();
  } else if (typeof id === 'string' && Object.hasOwn(MENU_ACTIONS, id)) {
    runShortcutAction(MENU_ACTIONS[id], store);
  }
}
