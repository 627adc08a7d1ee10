// A tab's agent terminal that has ended ("[Process exited]") takes nothing typed any more: what
// the page would type into it reaches no one. An action that would type there fails instead,
// saying so where the user acted, and offers the way on: the terminal started anew, resuming
// the tab's session (or the one the user chose).
import { findTab, mergeTab, type Ctx } from './context';
import { FailureWithAction } from './failures';
import type { Tab } from './types';

export const terminalEnded = (ctx: Ctx, terminalId: string): boolean => ctx.get().endedTerminals.includes(terminalId);

// `notDone`: what did not happen ("/compact was not sent"). `before` runs first when the user
// takes the way on (the session search closes, the tab is activated).
export function endedTerminalFailure(
  ctx: Ctx,
  tab: Tab,
  notDone: string,
  sessionId?: string,
  before?: () => void,
): FailureWithAction {
  return new FailureWithAction(`The terminal of "${tab.title}" has ended, so ${notDone}.`, {
    label: sessionId ? 'Restart and resume' : 'Restart terminal',
    run: () => {
      before?.();
      if (!findTab(ctx, tab.id)) return;
      if (sessionId) mergeTab(ctx, tab.id, { sessionId });
      return ctx.get().restartPtyWithSession(tab.id);
    },
  });
}

export function ensureTerminalLive(ctx: Ctx, tab: Tab, notDone: string): void {
  if (terminalEnded(ctx, tab.id)) throw endedTerminalFailure(ctx, tab, notDone);
}
