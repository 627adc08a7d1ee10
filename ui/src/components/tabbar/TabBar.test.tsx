// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { useAppStore } from '../../store/appStore';
import { Header } from '../header/Header';
import { makeTab, resetStore, stubActions, stubMatchMedia } from '../testing/viewStore';
import { renamedTitle } from './rename';
import { TabBar } from './TabBar';
import { lastMessagePreview, TabOverview } from './TabOverview';

beforeEach(() => {
  stubMatchMedia();
  resetStore();
});
afterEach(cleanup);

const tabs = [
  makeTab({ id: 'a', title: 'alpha', projectPath: '/w/alpha' }),
  makeTab({ id: 'b', title: 'beta', projectPath: '/w/beta' }),
];

function layOut() {
  // 100 px per tab, side by side.
  document.querySelectorAll<HTMLElement>('[data-tab-id]').forEach((el, i) => {
    el.getBoundingClientRect = () =>
      ({ left: i * 100, width: 100, right: i * 100 + 100, top: 0, height: 36, bottom: 36 }) as DOMRect;
  });
}

describe('tab bar', () => {
  it.each([
    ['  new name ', '/w/p', 'new name'],
    ['   ', '/w/p', 'p'],
    ['', 'C:\\w\\q', 'q'],
    ['', '', 'New'],
  ])('rename %j in %j gives %j', (text, path, want) => expect(renamedTitle(text, path)).toBe(want));

  it('treats a move of 5 px as a click and a longer one as a drag that reorders', () => {
    const a = stubActions('setActiveTab', 'reorderTabs');
    useAppStore.setState({ tabs, activeTabId: 'a' });
    render(<TabBar />);
    layOut();
    const beta = document.querySelector('[data-tab-id="b"]')!;
    fireEvent.mouseDown(beta, { button: 0, clientX: 150, clientY: 10 });
    fireEvent.mouseMove(window, { clientX: 145, clientY: 10 });
    fireEvent.mouseUp(window, { clientX: 145 });
    fireEvent.click(beta);
    expect(a.setActiveTab).toHaveBeenCalledWith('b');
    expect(a.reorderTabs).not.toHaveBeenCalled();

    a.setActiveTab.mockClear();
    fireEvent.mouseDown(beta, { button: 0, clientX: 150, clientY: 10 });
    fireEvent.mouseMove(window, { clientX: 20, clientY: 10 });
    fireEvent.mouseUp(window, { clientX: 20 });
    fireEvent.click(beta);
    expect(a.reorderTabs).toHaveBeenCalledWith(1, 0);
    expect(a.setActiveTab).not.toHaveBeenCalled();
  });

  it('renames on double-click: Enter saves the trimmed text, Escape keeps the old title', () => {
    const a = stubActions('updateTab');
    useAppStore.setState({ tabs, activeTabId: 'a' });
    render(<TabBar />);
    fireEvent.doubleClick(screen.getByText('alpha'));
    const input = screen.getByLabelText('Tab name') as HTMLInputElement;
    expect(input.placeholder).toBe('alpha');
    fireEvent.change(input, { target: { value: ' Shiny ' } });
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(a.updateTab).toHaveBeenCalledWith('a', { title: 'Shiny' });
    fireEvent.doubleClick(screen.getByText('beta'));
    fireEvent.change(screen.getByLabelText('Tab name'), { target: { value: 'x' } });
    fireEvent.keyDown(screen.getByLabelText('Tab name'), { key: 'Escape' });
    expect(a.updateTab).toHaveBeenCalledTimes(1);
  });

  it('offers a new tab only while every tab has a project, and rings a background tab with news', () => {
    useAppStore.setState({ tabs: [tabs[0], { ...tabs[1], hasNotification: true }], activeTabId: 'a' });
    const { rerender } = render(<TabBar />);
    expect(screen.getByTitle('New Tab (⌘+T)')).toBeTruthy();
    expect(document.querySelector('[data-tab-id="b"]')!.className).toContain('ring-green');
    useAppStore.setState({ tabs: [...tabs, makeTab({ id: 'n', title: 'New', projectPath: '' })] });
    rerender(<TabBar />);
    expect(screen.queryByTitle('New Tab (⌘+T)')).toBeNull();
  });
});

describe('header and overview', () => {
  const status = {
    cost: { total_cost_usd: 0.004, total_duration_ms: 3_723_000, total_lines_added: 3, total_lines_removed: 1 },
    workspace: { current_dir: '/home/me/work/proj/src', project_dir: '/home/me/work/proj' },
    model: { display_name: 'Opus 4.5' },
  };

  it('shows the chosen items in their stored order, and none when the list is empty', () => {
    const tab = makeTab({ id: 'a', contextUsage: 72.4, statusData: status });
    useAppStore.setState({ tabs: [tab], activeTabId: 'a' });
    useAppStore.setState((s) => ({
      config: { ...s.config, headerDisplayItems: ['cost', 'context', 'duration', 'currentDir', 'bogus'] },
    }));
    const { rerender } = render(<Header />);
    const items = [...document.querySelectorAll('[data-item]')];
    expect(items.map((e) => e.getAttribute('data-item'))).toEqual(['cost', 'context', 'duration', 'currentDir']);
    expect(items.map((e) => e.textContent)).toEqual([
      'Cost$0.0040',
      'Context72%',
      'Duration1h 2m',
      'Dir.../work/proj/src',
    ]);
    useAppStore.setState((s) => ({ config: { ...s.config, headerDisplayItems: [] } }));
    rerender(<Header />);
    expect(screen.getByTestId('header-status').childElementCount).toBe(0);
  });

  it('cuts the last message on the card and opens the tab it is clicked on', () => {
    expect(lastMessagePreview('')).toBe('No messages');
    expect(lastMessagePreview('a'.repeat(40))).toBe(`"${'a'.repeat(40)}"`);
    expect(lastMessagePreview('b'.repeat(41))).toBe(`"${'b'.repeat(37)}..."`);
    const a = stubActions('setActiveTab');
    useAppStore.setState({ tabs, activeTabId: 'a', overviewOpen: true });
    render(<TabOverview />);
    fireEvent.click(document.querySelector('[data-tab-card="b"]')!);
    expect(a.setActiveTab).toHaveBeenCalledWith('b');
    expect(useAppStore.getState().overviewOpen).toBe(false);
  });
});
