// Interface slice: panel, sections, overlays, side-panel navigation and the panel width.
import { errorText } from '../../lib/errors';
import { clampPanelWidth } from '../config';
import { logFailure, mergeTab, writeConfig, type Ctx } from '../context';
import { actionOf, FAILURE_AT } from '../failures';
import type { InfoTab, NavigationEntry } from '../types';

export interface UiActions {
  togglePanel(): void;
  setPanelOpen(open: boolean): void;
  toggleSection(id: string): void;
  setOverviewOpen(open: boolean): void;
  setSettingsOpen(open: boolean): void;
  setActiveInfoTab(tab: InfoTab): void;
  pushNavigation(entry: NavigationEntry): void;
  popNavigation(): void;
  resetNavigation(): void;
  // While the handle is dragged: memory only, clamped to 200..500.
  setPanelWidth(width: number): void;
  // When the drag ends: writes the configuration once.
  savePanelWidth(): Promise<void>;
  dismissStartupWarning(): void;
  // A user's action started at `place` failed (FAILURE_AT names the places); the view there
  // shows the error's text, and the way on a `FailureWithAction` offers.
  showFailure(place: string, error: unknown): void;
  dismissFailure(place: string): void;
}

export function uiSlice(ctx: Ctx): UiActions {
  const { set, get } = ctx;
  return {
    togglePanel: () => set((s) => ({ panelOpen: !s.panelOpen })),
    setPanelOpen: (open) => set({ panelOpen: open }),
    toggleSection: (id) => {
      const next = new Set(get().expandedSections);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      set((s) => ({ expandedSections: next, config: { ...s.config, expandedSections: [...next] } }));
      writeConfig(ctx).catch(logFailure('[toggleSection] Failed to save config:'));
    },
    setOverviewOpen: (open) => {
      set({ overviewOpen: open });
      if (!open) return;
      for (const tab of get().tabs) {
        const sessionId = tab.sessionId;
        if (!sessionId) continue;
        ctx
          .adapter()
          .getLastMessage(sessionId)
          .then((text) => {
            if (text) mergeTab(ctx, tab.id, { lastMessage: text });
          })
          .catch(() => {});
      }
    },
    setSettingsOpen: (open) => {
      set({ settingsOpen: open });
      // A failure the dialog showed is about what was done in it.
      if (!open) get().dismissFailure(FAILURE_AT.settings);
    },
    setActiveInfoTab: (tab) => set({ activeInfoTab: tab }),
    pushNavigation: (entry) => set((s) => ({ navigationStack: [...s.navigationStack, entry] })),
    popNavigation: () =>
      set((s) => (s.navigationStack.length > 1 ? { navigationStack: s.navigationStack.slice(0, -1) } : {})),
    resetNavigation: () => set({ navigationStack: [{ view: 'main' }] }),
    setPanelWidth: (width) => set((s) => ({ config: { ...s.config, panelWidth: clampPanelWidth(width) } })),
    savePanelWidth: () => writeConfig(ctx).catch(logFailure('[setPanelWidth] Failed to save config:')),
    dismissStartupWarning: () => set({ startupWarning: null }),
    showFailure: (place, error) =>
      set((s) => {
        const action = actionOf(error);
        const actions = { ...s.failureActions };
        if (action) actions[place] = action;
        else delete actions[place];
        return { failures: { ...s.failures, [place]: errorText(error) }, failureActions: actions };
      }),
    dismissFailure: (place) => {
      if (!(place in get().failures) && !(place in get().failureActions)) return;
      set((s) => {
        const rest = { ...s.failures };
        const actions = { ...s.failureActions };
        delete rest[place];
        delete actions[place];
        return { failures: rest, failureActions: actions };
      });
    },
  };
}
