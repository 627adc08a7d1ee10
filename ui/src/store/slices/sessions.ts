// Sessions slice: the active project's sessions, resuming one, the session search and opening
// a search hit in the right tab.
import { errorText } from '../../lib/errors';
import { isSameFolder } from '../../lib/paths';
import { isPlainSessionId } from '../../lib/terminalInput';
import type { SessionSearchResult } from '../../platform/types';
import { activeProject, activeTab, delay, mergeTab, type Ctx } from '../context';
import { endedTerminalFailure, terminalEnded } from '../endedTerminal';
import { FAILURE_AT } from '../failures';
import { loadSection } from '../sectionLoad';

export const SEARCH_LIMIT = 20;
export const RESUME_AFTER_SWITCH_MS = 100;

export interface SessionActions {
  loadSessions(projectPath?: string | null): Promise<void>;
  // Rejects when the id is refused or the terminal could not be told (or has ended): the caller
  // shows why.
  resumeSession(sessionId: string): Promise<void>;
  setSessionSearchOpen(open: boolean): void;
  searchSessions(query?: string | null): Promise<void>;
  openSessionInTab(hit: SessionSearchResult): Promise<void>;
}

export function sessionSlice(ctx: Ctx): SessionActions {
  const { set, get, rt } = ctx;
  // Closing the search also ends the one under way: its later hits are dropped.
  const closeSearch = () => {
    rt.searchToken++;
    set({
      sessionSearchOpen: false,
      sessionSearchQuery: '',
      sessionSearchResults: [],
      sessionSearchLoading: false,
    });
  };
  return {
    loadSessions: async (projectPath) => {
      set({ loadingSection: 'sessions' });
      try {
        const project = projectPath ?? activeProject(ctx);
        await loadSection(
          ctx,
          'sessions',
          () => ctx.adapter().getSessions(project),
          (sessions) => ({ sessions }),
        );
      } finally {
        set({ loadingSection: null });
      }
    },
    resumeSession: async (sessionId) => {
      const tab = activeTab(ctx);
      if (!tab) return;
      // The id is typed into the agent's prompt: anything but a plain id could carry input.
      if (!isPlainSessionId(sessionId)) {
        console.warn('[resumeSession] Refused a session id that is not a plain id:', JSON.stringify(sessionId));
        throw new Error(`Could not resume the session: ${JSON.stringify(sessionId)} is not a session id`);
      }
      if (terminalEnded(ctx, tab.id)) throw endedTerminalFailure(ctx, tab, 'the session was not resumed', sessionId);
      mergeTab(ctx, tab.id, { sessionId });
      void get().loadStatus(tab.id, { skipDebounce: true });
      try {
        await ctx.adapter().sendToPty(tab.id, `/resume ${sessionId}`);
      } catch (e) {
        throw new Error(`Could not resume the session: ${errorText(e)}`);
      }
    },
    setSessionSearchOpen: (open) => {
      if (open) {
        set({ sessionSearchOpen: true });
        void get().searchSessions();
      } else {
        closeSearch();
        get().dismissFailure(FAILURE_AT.search);
      }
    },
    searchSessions: async (query) => {
      const token = ++rt.searchToken;
      set({ sessionSearchLoading: true, sessionSearchQuery: query ?? '', sessionSearchResults: [] });
      get().dismissFailure(FAILURE_AT.search);
      try {
        await ctx.adapter().searchSessions(query || null, SEARCH_LIMIT, (hit) => {
          if (token === rt.searchToken) set((s) => ({ sessionSearchResults: [...s.sessionSearchResults, hit] }));
        });
      } catch (e) {
        console.error('[searchSessions] Failed:', e);
        // The search box says why it found nothing.
        if (token === rt.searchToken) {
          set({ sessionSearchResults: [] });
          get().showFailure(FAILURE_AT.search, e);
        }
      } finally {
        if (token === rt.searchToken) set({ sessionSearchLoading: false });
      }
    },
    openSessionInTab: async (hit) => {
      const { tabs } = get();
      const active = activeTab(ctx);
      const fills = tabs.length === 0 || (active !== undefined && !active.projectPath);
      // The tab the session would be resumed in by typing: when its terminal has ended the
      // search stays open and says so.
      const typedInto = fills
        ? undefined
        : active && isSameFolder(active.projectPath, hit.projectPath)
          ? active
          : tabs.find((t) => isSameFolder(t.projectPath, hit.projectPath));
      if (typedInto && terminalEnded(ctx, typedInto.id) && isPlainSessionId(hit.id)) {
        throw endedTerminalFailure(ctx, typedInto, 'the session was not resumed', hit.id, () => {
          closeSearch();
          get().setActiveTab(typedInto.id);
        });
      }
      closeSearch();
      if (fills) {
        if (active) {
          mergeTab(ctx, active.id, { sessionId: hit.id });
          await get().setTabProjectPath(active.id, hit.projectPath);
        } else {
          const tab = get().createTab(hit.projectPath);
          mergeTab(ctx, tab.id, { sessionId: hit.id });
        }
        return;
      }
      if (active && isSameFolder(active.projectPath, hit.projectPath)) {
        await get().resumeSession(hit.id);
        return;
      }
      const other = tabs.find((t) => isSameFolder(t.projectPath, hit.projectPath));
      if (other) {
        get().setActiveTab(other.id);
        await delay(RESUME_AFTER_SWITCH_MS);
        await get().resumeSession(hit.id);
        return;
      }
      const tab = get().createTab(hit.projectPath);
      mergeTab(ctx, tab.id, { sessionId: hit.id });
    },
  };
}
