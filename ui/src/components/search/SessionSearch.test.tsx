// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { SessionSearchResult } from '../../platform/types';
import { useAppStore } from '../../store/appStore';
import { makeTab, resetStore, stubActions } from '../testing/viewStore';
import { SEARCH_DEBOUNCE_MS, SessionSearch } from './SessionSearch';

const hit = (id: string, over: Partial<SessionSearchResult> = {}): SessionSearchResult =>
  ({
    id,
    title: `Session ${id}`,
    updatedAt: new Date(),
    projectPath: '/work/api',
    firstPrompt: null,
    messageCount: 1,
    lastMessage: `last of ${id}`,
    matches: [],
    matchCount: 0,
    ...over,
  }) as SessionSearchResult;

let actions: ReturnType<typeof stubActions<'searchSessions' | 'openSessionInTab' | 'setSessionSearchOpen'>>;

beforeEach(() => {
  vi.useFakeTimers();
  resetStore({
    tabs: [makeTab({ id: 'a', title: 'api', projectPath: '/work/api' })],
    activeTabId: 'a',
    sessionSearchOpen: true,
  });
  actions = stubActions('searchSessions', 'openSessionInTab', 'setSessionSearchOpen');
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const rows = () =>
  [...document.querySelectorAll('[data-search-hit]')].map((e) => [
    e.getAttribute('data-search-hit'),
    e.getAttribute('aria-selected'),
  ]);

describe('session search overlay', () => {
  it('searches once, 300 ms after the last key', () => {
    render(<SessionSearch />);
    const input = screen.getByPlaceholderText('Search sessions...');
    expect(document.activeElement).toBe(input);
    for (const t of ['b', 'bu', 'bug']) {
      fireEvent.change(input, { target: { value: t } });
      act(() => vi.advanceTimersByTime(100));
    }
    expect(actions.searchSessions).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(SEARCH_DEBOUNCE_MS));
    expect(actions.searchSessions.mock.calls).toEqual([['bug']]);
    fireEvent.change(input, { target: { value: '' } });
    act(() => vi.advanceTimersByTime(SEARCH_DEBOUNCE_MS));
    expect(actions.searchSessions.mock.calls[1]).toEqual([null]);
  });

  it('moves the selection with the arrows within the hits, back to the first as hits arrive, and Enter opens it', () => {
    render(<SessionSearch />);
    act(() => useAppStore.setState({ sessionSearchResults: [hit('s1'), hit('s2')] }));
    fireEvent.keyDown(window, { key: 'ArrowDown' });
    fireEvent.keyDown(window, { key: 'ArrowDown' });
    expect(rows()).toEqual([
      ['s1', 'false'],
      ['s2', 'true'],
    ]);
    act(() => useAppStore.setState((s) => ({ sessionSearchResults: [...s.sessionSearchResults, hit('s3')] })));
    expect(rows()[0]).toEqual(['s1', 'true']);
    fireEvent.keyDown(window, { key: 'ArrowUp' });
    fireEvent.keyDown(window, { key: 'ArrowDown' });
    fireEvent.keyDown(window, { key: 'Enter' });
    expect(actions.openSessionInTab.mock.calls[0][0].id).toBe('s2');
    expect(screen.getByTestId('search-count').textContent).toBe('3 results');
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(actions.setSessionSearchOpen).toHaveBeenCalledWith(false);
  });

  it('shows three matches with the text marked and how many more, or else the last message', () => {
    const matches = ['Fix the BUG now', 'bug two', 'three bug', 'four', 'five'].map((text, i) => ({
      text,
      role: i === 0 ? 'user' : 'assistant',
    }));
    render(<SessionSearch />);
    fireEvent.change(screen.getByPlaceholderText('Search sessions...'), { target: { value: 'bug' } });
    act(() => useAppStore.setState({ sessionSearchResults: [hit('s1', { matches, matchCount: 5 }), hit('s2')] }));
    expect([...document.querySelectorAll('mark')].map((m) => m.textContent)).toEqual(['BUG', 'bug', 'bug']);
    expect(document.querySelectorAll('[data-hit-match]')).toHaveLength(3);
    expect(screen.getByText('+2 more matches')).toBeTruthy();
    expect(screen.getByText('last of s2')).toBeTruthy();
    expect(document.querySelector('[data-hit-project]')!.textContent).toBe('api');
  });

  it('says why the list is empty', () => {
    render(<SessionSearch />);
    act(() => useAppStore.setState({ sessionSearchLoading: true }));
    expect(screen.getByText('Loading...')).toBeTruthy();
    act(() => useAppStore.setState({ sessionSearchLoading: false }));
    expect(screen.getByText('No recent sessions')).toBeTruthy();
    fireEvent.change(screen.getByPlaceholderText('Search sessions...'), { target: { value: 'zzz' } });
    expect(screen.getByText('No sessions found')).toBeTruthy();
  });
});
