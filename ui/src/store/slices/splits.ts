// Splits slice: further shell panes of a tab, their sizes, layout and focus.
import { errorText } from '../../lib/errors';
import { terminalId } from '../../lib/paths';
import { findTab, mapTab, newId, terminalGone, type Ctx } from '../context';
import { FAILURE_AT } from '../failures';
import type { Split } from '../types';

export const MAIN_SPLIT_WITH_OTHERS = 60;
export const SPLIT_MIN = 20;
export const MAIN_SPLIT_MAX = 80;

export interface SplitActions {
  addSplit(tabId: string): Split | null;
  removeSplit(tabId: string, splitId: string): Promise<void>;
  setSplitSize(tabId: string, splitId: string, size: number): void;
  toggleSplitLayout(tabId: string): void;
  setActiveSplit(tabId: string, splitId: string | null): void;
  focusPrevSplit(tabId: string): void;
  focusNextSplit(tabId: string): void;
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

// The non-main splits share the rest equally; the main split keeps its own share.
function shareEqually(splits: Split[]): Split[] {
  const others = splits.filter((s) => !s.isMain).length;
  return splits.map((s) => (s.isMain ? s : { ...s, size: 100 / others }));
}

export function splitSlice(ctx: Ctx): SplitActions {
  const a = () => ctx.adapter();

  const moveFocus = (tabId: string, step: number) => {
    const tab = findTab(ctx, tabId);
    if (!tab || tab.splits.length < 2) return;
    const n = tab.splits.length;
    const at = Math.max(
      0,
      tab.splits.findIndex((s) => s.id === tab.activeSplitId),
    );
    const next = tab.splits[(at + step + n) % n];
    mapTab(ctx, tabId, (t) => ({ ...t, activeSplitId: next.id }));
  };

  return {
    addSplit: (tabId) => {
      const tab = findTab(ctx, tabId);
      const main = tab?.splits.find((s) => s.isMain);
      if (!tab || !main) return null;
      const split: Split = { id: newId(), isMain: false, size: 0 };
      const alone = tab.splits.length === 1;
      const splits = shareEqually([
        ...tab.splits.map((s) => (s.isMain && alone ? { ...s, size: MAIN_SPLIT_WITH_OTHERS } : s)),
        split,
      ]);
      mapTab(ctx, tabId, (t) => ({ ...t, splits, activeSplitId: split.id }));
      return splits[splits.length - 1];
    },
    removeSplit: async (tabId, splitId) => {
      const tab = findTab(ctx, tabId);
      const split = tab?.splits.find((s) => s.id === splitId);
      if (!tab || !split || split.isMain) return;
      // The pane closes whatever the kill answers; a failure is said beside the tab's panes, since
      // its shell may still run.
      let failure: unknown = null;
      await a()
        .killPty(terminalId(tab.id, split))
        .catch((e: unknown) => {
          if (!terminalGone(e)) failure = e;
        });
      const place = FAILURE_AT.panes(tabId);
      if (failure === null) ctx.get().dismissFailure(place);
      else {
        console.error('[removeSplit] Failed to kill terminal:', failure);
        ctx.get().showFailure(place, `Could not end the closed terminal: ${errorText(failure)}`);
      }
      mapTab(ctx, tabId, (t) => {
        const rest = t.splits.filter((s) => s.id !== splitId);
        const splits = rest.length === 1 ? rest.map((s) => ({ ...s, size: 100 })) : shareEqually(rest);
        return { ...t, splits };
      });
    },
    setSplitSize: (tabId, splitId, size) => {
      mapTab(ctx, tabId, (t) => {
        const i = t.splits.findIndex((s) => s.id === splitId);
        if (i < 0) return t;
        const s = t.splits[i];
        if (s.isMain) {
          return {
            ...t,
            splits: t.splits.map((x) =>
              x.id === splitId ? { ...x, size: clamp(size, SPLIT_MIN, MAIN_SPLIT_MAX) } : x,
            ),
          };
        }
        const j = t.splits.findIndex((x, k) => k > i && !x.isMain);
        if (j < 0) return t;
        const combined = s.size + t.splits[j].size;
        const mine = clamp(size, SPLIT_MIN, combined - SPLIT_MIN);
        return {
          ...t,
          splits: t.splits.map((x, k) =>
            k === i ? { ...x, size: mine } : k === j ? { ...x, size: combined - mine } : x,
          ),
        };
      });
    },
    toggleSplitLayout: (tabId) =>
      mapTab(ctx, tabId, (t) => ({ ...t, splitLayout: t.splitLayout === 'horizontal' ? 'vertical' : 'horizontal' })),
    setActiveSplit: (tabId, splitId) => mapTab(ctx, tabId, (t) => ({ ...t, activeSplitId: splitId })),
    focusPrevSplit: (tabId) => moveFocus(tabId, -1),
    focusNextSplit: (tabId) => moveFocus(tabId, 1),
  };
}
