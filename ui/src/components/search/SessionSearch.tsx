// The session search: an overlay over the page that searches the text of every session of
// every project as the user types (300 ms after the last key), shows the hits as they arrive,
// and opens the chosen one in the right tab.
import { useEffect, useRef, useState } from 'react';
import { debounce } from '../../lib/debounce';
import { isSameFolder } from '../../lib/paths';
import { formatRelativeTime } from '../../lib/time';
import type { SessionSearchResult } from '../../platform/types';
import { useAppStore } from '../../store/appStore';
import { useEscapeLayer } from '../escapeLayers';
import type { Tab } from '../../store/types';
import { Dot } from '../Dot';
import { Icon } from '../Icon';
import { run } from '../run';
import { FailureNotice } from '../FailureNotice';
import { FAILURE_AT } from '../../store/failures';
import { emptyText, markFirst, moreMatchesText, projectLabel, SHOWN_MATCHES } from './searchText';

export const SEARCH_DEBOUNCE_MS = 300;

// Mounted only while open: each opening starts with an empty input.
export function SessionSearch() {
  const open = useAppStore((s) => s.sessionSearchOpen);
  return open ? <SearchBox /> : null;
}

function Marked({ text, query }: { text: string; query: string }) {
  const m = markFirst(text, query);
  if (!m) return <>{text}</>;
  return (
    <>
      {m.before}
      <mark className="rounded-sm bg-yellow/30 text-primary">{m.match}</mark>
      {m.after}
    </>
  );
}

function HitRow({
  hit,
  query,
  selected,
  tabs,
  activeTab,
  onOpen,
}: {
  hit: SessionSearchResult;
  query: string;
  selected: boolean;
  tabs: Tab[];
  activeTab: Tab | undefined;
  onOpen: () => void;
}) {
  const ref = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (selected) ref.current?.scrollIntoView?.({ block: 'nearest' });
  }, [selected]);
  const own = !!activeTab && isSameFolder(activeTab.projectPath, hit.projectPath);
  const more = moreMatchesText(hit.matchCount);
  const showMatches = query !== '' && hit.matches.length > 0;
  return (
    <button
      ref={ref}
      type="button"
      data-search-hit={hit.id}
      aria-selected={selected}
      onClick={onOpen}
      className={`flex w-full flex-col gap-0.5 border-b border-border px-4 py-2 text-left ${selected ? 'bg-active' : 'hover:bg-hover'}`}
    >
      <div className="flex items-center justify-between gap-2 text-xs">
        <span className="flex min-w-0 items-center gap-1.5 text-secondary" title={hit.projectPath}>
          {own && <Dot color="green" />}
          <span className="truncate" data-hit-project>
            {projectLabel(hit.projectPath, tabs, activeTab)}
          </span>
        </span>
        <span className="shrink-0 text-muted">{formatRelativeTime(hit.updatedAt)}</span>
      </div>
      <div className="truncate text-sm text-primary">{hit.title}</div>
      {showMatches ? (
        <div className="flex flex-col gap-0.5">
          {hit.matches.slice(0, SHOWN_MATCHES).map((m, i) => (
            <div key={i} className="flex min-w-0 items-center gap-1.5 text-xs text-secondary" data-hit-match>
              <span className={m.role === 'user' ? 'text-blue' : 'text-green'}>
                <Icon name={m.role === 'user' ? 'account' : 'robot'} size={12} />
              </span>
              <span className="truncate">
                <Marked text={m.text} query={query} />
              </span>
            </div>
          ))}
          {more && <div className="text-xs text-muted">{more}</div>}
        </div>
      ) : (
        hit.lastMessage && <div className="truncate text-xs text-muted">{hit.lastMessage}</div>
      )}
    </button>
  );
}

function SearchBox() {
  const results = useAppStore((s) => s.sessionSearchResults);
  const loading = useAppStore((s) => s.sessionSearchLoading);
  const tabs = useAppStore((s) => s.tabs);
  const activeTab = useAppStore((s) => s.tabs.find((t) => t.id === s.activeTabId));
  const [text, setText] = useState('');
  const [selected, setSelected] = useState(0);
  const input = useRef<HTMLInputElement>(null);
  const [search] = useState(() =>
    debounce(
      (q: string) => run('searchSessions', useAppStore.getState().searchSessions(q || null)),
      SEARCH_DEBOUNCE_MS,
    ),
  );

  const close = () => useAppStore.getState().setSessionSearchOpen(false);
  // The search closes as the hit is opened; a resume that fails then is shown on the terminal it
  // was meant for. One refused at once (the tab's terminal has ended) is shown here.
  const openHit = (hit: SessionSearchResult) =>
    useAppStore
      .getState()
      .openSessionInTab(hit)
      .catch((e: unknown) => {
        console.error('[openSessionInTab] Failed:', e);
        const s = useAppStore.getState();
        if (s.sessionSearchOpen) s.showFailure(FAILURE_AT.search, e);
        else if (s.activeTabId) s.showFailure(FAILURE_AT.terminal(s.activeTabId), e);
      });

  useEffect(() => {
    input.current?.focus();
    return () => search.cancel();
  }, [search]);
  // Every change of the list (each arriving hit too) selects the first hit again.
  useEffect(() => setSelected(0), [results]);

  const keyboard = useEscapeLayer(true, close);
  // The overlay's keys, wherever the focus is; nothing behind the overlay sees them.
  const keys = useRef({ results, selected });
  keys.current = { results, selected };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const { results: hits, selected: sel } = keys.current;
      if (e.key === 'ArrowDown') setSelected(Math.max(0, Math.min(sel + 1, hits.length - 1)));
      else if (e.key === 'ArrowUp') setSelected(Math.max(sel - 1, 0));
      else if (e.key === 'Enter') {
        if (hits[sel]) openHit(hits[sel]);
      } else return;
      e.preventDefault();
      e.stopPropagation();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, []);

  return (
    <div
      className="fixed inset-0 z-50 flex justify-center bg-black/50"
      data-testid="session-search"
      onClick={(e) => {
        if (e.target === e.currentTarget) close();
      }}
    >
      <div
        ref={keyboard}
        role="dialog"
        aria-modal="true"
        aria-label="Search sessions"
        className="mt-[10vh] flex h-fit max-h-[70vh] w-[600px] max-w-[95vw] flex-col overflow-hidden rounded-lg border border-border bg-card shadow-2xl"
      >
        <div className="flex items-center gap-2 border-b border-border px-4 py-3 focus-within:border-blue">
          <span className="text-muted">
            <Icon name="search" size={18} />
          </span>
          <input
            ref={input}
            value={text}
            onChange={(e) => {
              setText(e.target.value);
              search(e.target.value);
            }}
            placeholder="Search sessions..."
            data-takes-drop
            autoComplete="off"
            autoCorrect="off"
            autoCapitalize="off"
            spellCheck={false}
            className="min-w-0 flex-1 bg-transparent text-sm text-primary outline-none placeholder:text-muted"
          />
          {loading && (
            <span className="text-muted" data-testid="search-loading">
              <i className="codicon codicon-loading codicon-modifier-spin" aria-hidden />
            </span>
          )}
          <button
            type="button"
            aria-label="Close"
            onClick={close}
            className="flex h-6 w-6 items-center justify-center rounded text-secondary hover:bg-hover hover:text-primary"
          >
            <Icon name="close" size={14} />
          </button>
        </div>
        <FailureNotice place={FAILURE_AT.search} className="px-4" />
        <div className="min-h-0 flex-1 overflow-y-auto">
          {results.length === 0 ? (
            <div className="px-4 py-6 text-center text-sm text-muted">{emptyText(loading, text)}</div>
          ) : (
            results.map((hit, i) => (
              <HitRow
                key={`${hit.projectPath}\u0000${hit.id}`}
                hit={hit}
                query={text}
                selected={i === selected}
                tabs={tabs}
                activeTab={activeTab}
                onOpen={() => openHit(hit)}
              />
            ))
          )}
        </div>
        <div className="flex items-center justify-between border-t border-border px-4 py-2 text-xs text-muted">
          <div className="flex gap-3">
            <span>
              <kbd className="rounded bg-active px-1 font-sans text-secondary">↑↓</kbd> Navigate
            </span>
            <span>
              <kbd className="rounded bg-active px-1 font-sans text-secondary">Enter</kbd> Open
            </span>
            <span>
              <kbd className="rounded bg-active px-1 font-sans text-secondary">Esc</kbd> Close
            </span>
          </div>
          <span data-testid="search-count">{results.length} results</span>
        </div>
      </div>
    </div>
  );
}
