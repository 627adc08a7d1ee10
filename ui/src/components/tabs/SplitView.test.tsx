// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useEffect } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPlatformAdapter, setPlatformAdapter } from '../../platform/adapter';
import { useAppStore } from '../../store/appStore';
import { FakeBridge } from '../../testing/fakeBridge';
import type { AppConfig, Tab } from '../../store/types';
import { makeTab, resetStore, stubActions } from '../testing/viewStore';
import { SplitView } from './SplitView';

// Each pane instance stands for one terminal: mounting spawns it, unmounting kills it.
const life: string[] = [];
vi.mock('./TerminalPane', () => ({
  TerminalPane: (p: { terminalId: string; isFocused: boolean }) => {
    useEffect(() => {
      life.push(`spawn ${p.terminalId}`);
      return () => void life.push(`kill ${p.terminalId}`);
    }, [p.terminalId]);
    return <div data-pane={p.terminalId} data-focused={p.isFocused} />;
  },
}));

beforeEach(() => {
  life.length = 0;
  resetStore();
});
afterEach(cleanup);

const withSplits = (n: number, over: Partial<Tab> = {}): Tab =>
  makeTab({
    splits: [
      { id: 'm', isMain: true, size: 60 },
      ...Array.from({ length: n }, (_, i) => ({ id: `s${i}`, isMain: false, size: 100 / n })),
    ],
    ...over,
  });

describe('split view', () => {
  it('keeps the main terminal running when the first shell pane comes and goes', () => {
    const alone = makeTab({ splits: [{ id: 'm', isMain: true, size: 100 }] });
    const { rerender } = render(<SplitView tab={alone} isActive />);
    rerender(<SplitView tab={withSplits(1)} isActive />);
    rerender(<SplitView tab={withSplits(2)} isActive />);
    rerender(<SplitView tab={alone} isActive />);
    expect(life).toEqual(['spawn tab-1', 'spawn tab-1-s0', 'spawn tab-1-s1', 'kill tab-1-s0', 'kill tab-1-s1']);
  });

  // A setting is applied to the live panes or read at the next start of a terminal: none makes
  // a pane anew, which would kill what runs in it.
  it.each<[string, Partial<AppConfig>]>([
    ['scrollback', { terminalScrollback: 5000 }],
    ['font size', { fontSize: 18 }],
    ['font family', { fontFamily: '"Fira Code", Menlo, monospace' }],
    ['theme', { theme: 'light' }],
    ['vibrancy', { windowVibrancy: true }],
    ['shell', { defaultShell: 'wsl' }],
    ['WSL distribution', { wslDistro: 'Debian' }],
    ['agent-teams switch', { enableAgentTeams: true }],
  ])('keeps every terminal of the tab running when the %s changes', (_name, change) => {
    const tab = withSplits(1);
    useAppStore.setState({ tabs: [tab], activeTabId: tab.id });
    render(<SplitView tab={tab} isActive />);
    act(() => useAppStore.setState((s) => ({ config: { ...s.config, ...change } })));
    expect(life).toEqual(['spawn tab-1', 'spawn tab-1-s0']);
  });

  it('restarts the main pane once when asked, and clears the request on the next frame', async () => {
    const { clearNeedsRestart } = stubActions('clearNeedsRestart');
    const { rerender } = render(<SplitView tab={makeTab()} isActive />);
    rerender(<SplitView tab={makeTab({ needsRestart: true })} isActive />);
    await act(() => new Promise((r) => requestAnimationFrame(() => r(undefined))));
    rerender(<SplitView tab={makeTab({ needsRestart: false })} isActive />);
    expect(life).toEqual(['spawn tab-1', 'kill tab-1', 'spawn tab-1']);
    expect(clearNeedsRestart).toHaveBeenCalledWith('tab-1');
  });

  it('moves 10 percent to the upper pane when the bar between stacked panes is dragged 50 px in 500 px', () => {
    const tab = withSplits(2);
    const { setSplitSize } = stubActions('setSplitSize');
    useAppStore.setState({ tabs: [tab], activeTabId: tab.id });
    const { container } = render(<SplitView tab={tab} isActive />);
    const area = container.querySelector('[data-split-area]') as HTMLElement;
    Object.defineProperty(area, 'clientHeight', { value: 500 });
    const bars = screen.getAllByRole('separator');
    const between = bars.find((b) => b.getAttribute('aria-orientation') === 'horizontal')!;
    fireEvent.mouseDown(between, { button: 0, clientX: 0, clientY: 100 });
    fireEvent.mouseMove(window, { clientX: 0, clientY: 150 });
    fireEvent.mouseUp(window);
    expect(setSplitSize).toHaveBeenCalledWith('tab-1', 's0', 60);
  });

  it('focuses the main pane when no split or the main split is focused', () => {
    const { container, rerender } = render(<SplitView tab={withSplits(1)} isActive />);
    const focused = () =>
      [...container.querySelectorAll('[data-focused="true"]')].map((e) => e.getAttribute('data-pane'));
    expect(focused()).toEqual(['tab-1']);
    rerender(<SplitView tab={withSplits(1, { activeSplitId: 's0' })} isActive />);
    expect(focused()).toEqual(['tab-1-s0']);
    rerender(<SplitView tab={withSplits(1, { activeSplitId: 's0' })} isActive={false} />);
    expect(focused()).toEqual([]);
  });

  it('names the layout switch after the layout in force', () => {
    const { rerender } = render(<SplitView tab={withSplits(1)} isActive />);
    expect(screen.getByTitle('Switch to horizontal layout')).toBeTruthy();
    rerender(<SplitView tab={withSplits(1, { splitLayout: 'vertical' })} isActive />);
    expect(screen.getByTitle('Switch to vertical layout')).toBeTruthy();
  });

  it("says beside the panes why a closed pane's terminal could not be ended", async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    setPlatformAdapter(
      createPlatformAdapter(
        new FakeBridge().on('pty_kill', () => {
          throw 'Failed to end the process tree: Operation not permitted';
        }),
        { shellInForce: () => null },
      ),
    );
    useAppStore.setState({ tabs: [withSplits(1)], activeTabId: 'tab-1' });
    const { rerender } = render(<SplitView tab={useAppStore.getState().tabs[0]} isActive />);
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Close terminal' })));
    rerender(<SplitView tab={useAppStore.getState().tabs[0]} isActive />);
    expect(document.querySelector('[data-pane="tab-1-s0"]')).toBeNull();
    expect(document.querySelector('[data-failure="panes:tab-1"]')?.textContent).toBe(
      'Could not end the closed terminal: Failed to end the process tree: Operation not permitted',
    );
    vi.restoreAllMocks();
  });
});
