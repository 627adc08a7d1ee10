// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { DiffFile, GitStatus } from '../../platform/types';
import {
  installWindowKeys,
  loaded,
  makeTab,
  pressEscape,
  resetStore,
  stubActions,
  stubMatchMedia,
} from '../testing/viewStore';
import { useAppStore } from '../../store/appStore';
import { CommitDialog } from './CommitDialog';
import { DiffViewer } from './DiffViewer';
import { GitPanel } from './GitPanel';

const SECTIONS = new Set(['git-worktrees', 'git-changes', 'git-branches-local', 'git-branches-remote', 'git-commits']);
const ALL_LOADED = loaded('git-status', 'git-branches', 'git-commits', 'git-worktrees');
const failed = (id: string, error: string) => ({ ...ALL_LOADED, [id]: { loaded: false, error } });

const status = (over: Partial<GitStatus> = {}): GitStatus => ({
  currentBranch: 'main',
  isDetached: false,
  ahead: 0,
  behind: 0,
  staged: [],
  unstaged: [],
  untracked: [],
  hasRemote: true,
  ...over,
});

const file = (over: Partial<DiffFile>): DiffFile => ({
  path: 'a.txt',
  status: 'M',
  oldPath: null,
  hunks: [],
  binary: false,
  addedLines: 0,
  deletedLines: 0,
  ...over,
});

function panel(fields: Record<string, unknown>) {
  const mocks = stubActions(
    'loadAllGitData',
    'startGitWatcher',
    'stopGitWatcher',
    'openDiffForFile',
    'deleteWorktree',
    'setActiveTab',
  );
  resetStore({
    ...mocks,
    tabs: [makeTab({ projectPath: '/work/proj' })],
    activeTabId: 'tab-1',
    expandedSections: SECTIONS,
    sectionLoads: ALL_LOADED,
    ...fields,
  } as never);
  render(<GitPanel />);
  return mocks;
}

beforeEach(() => stubMatchMedia());
afterEach(cleanup);

describe('git panel', () => {
  it('a folder that is not a repository says so plainly, never as an empty change list', () => {
    const { loadAllGitData } = panel({ sectionLoads: failed('git-status', 'Not a git repository') });
    expect(screen.getByText('Not a git repository')).toBeTruthy();
    expect(screen.queryByText('No changes')).toBeNull();
    loadAllGitData.mockClear();
    fireEvent.click(screen.getByText('Retry'));
    expect(loadAllGitData).toHaveBeenCalledTimes(1);
  });

  it('another failure of the status shows its own text', () => {
    panel({ sectionLoads: failed('git-status', 'Failed to run git status: No such file or directory (os error 2)') });
    expect(screen.getByText(/Failed to run git status/)).toBeTruthy();
  });

  it('starts loading and watching the project when shown', () => {
    const { loadAllGitData, startGitWatcher } = panel({ gitStatus: status() });
    expect(loadAllGitData).toHaveBeenCalledTimes(1);
    expect(startGitWatcher).toHaveBeenCalledTimes(1);
  });

  it('the header shows the branch, a detached head and the distance to the upstream', () => {
    panel({ gitStatus: status({ ahead: 2, behind: 3 }) });
    expect(screen.getByTestId('git-branch').textContent).toBe('main');
    expect(screen.getByTitle('2 ahead').textContent).toBe('↑2');
    expect(screen.getByTitle('3 behind').textContent).toBe('↓3');
    cleanup();
    panel({ gitStatus: status({ isDetached: true, currentBranch: 'HEAD' }) });
    expect(screen.getByTestId('git-branch').textContent).toBe('(detached)');
  });

  it('lists staged, unstaged and untracked changes; a quoted name opens the diff under its own name', () => {
    const { openDiffForFile } = panel({
      gitStatus: status({
        staged: [{ path: 'src/a.ts', status: 'M' }],
        unstaged: [
          { path: 'src/a.ts', status: 'M' },
          { path: 'c.c', status: 'U' },
        ],
        untracked: ['"\\303\\244.txt"'],
      }),
    });
    const rows = [...document.querySelectorAll('[data-change]')].map(
      (r) => `${r.getAttribute('data-change')}:${r.textContent}`,
    );
    expect(rows).toEqual(['staged:src/a.tsSM', 'unstaged:src/a.tsM', 'unstaged:c.cU', 'untracked:ä.txt?']);
    expect(screen.getByTitle('Unmerged').className).toContain('orange');
    fireEvent.click(screen.getByText('ä.txt'));
    expect(openDiffForFile).toHaveBeenCalledWith('ä.txt');
  });

  it('a failed list load shows its error, not an empty list', () => {
    panel({
      gitStatus: status(),
      gitCommits: [],
      sectionLoads: failed('git-commits', 'git log failed: fatal: bad revision'),
    });
    expect(screen.getByText('git log failed: fatal: bad revision')).toBeTruthy();
    expect(screen.queryByText('No commits')).toBeNull();
    expect(screen.getByText('No branches')).toBeTruthy();
  });

  it('before the first answers the panel and its lists say they are loading, never empty', () => {
    panel({ sectionLoads: {} });
    expect(screen.getByText('Loading...')).toBeTruthy();
    expect(screen.queryByText('Not a git repository')).toBeNull();
    cleanup();
    panel({ gitStatus: status(), sectionLoads: loaded('git-status') });
    expect(screen.getByText('No changes')).toBeTruthy();
    for (const text of ['No worktrees', 'No branches', 'No commits']) expect(screen.queryByText(text)).toBeNull();
    expect(screen.getAllByText('Loading...')).toHaveLength(3);
  });

  it('draws one node per commit and hides the head badge beside the current branch', () => {
    panel({
      gitStatus: status(),
      gitCommits: [
        {
          hash: 'm',
          shortHash: 'm1',
          message: 'merge',
          date: new Date().toISOString(),
          parents: ['b', 's'],
          refs: [
            { name: 'HEAD', refType: 'head', isCurrent: true },
            { name: 'main', refType: 'branch', isCurrent: true },
          ],
        },
        { hash: 's', shortHash: 's1', message: 'side', date: new Date().toISOString(), parents: ['b'], refs: [] },
        { hash: 'b', shortHash: 'b1', message: 'base', date: new Date().toISOString(), parents: [], refs: [] },
      ],
    });
    expect([...document.querySelectorAll('circle')].map((c) => c.getAttribute('data-column'))).toEqual(['0', '1', '0']);
    expect([...document.querySelectorAll('[data-ref]')].map((b) => b.textContent)).toEqual(['*main']);
  });

  describe('worktrees', () => {
    const worktrees = [
      { path: '/work/main', branch: 'main', isMain: true, isLocked: false },
      { path: '/work/proj/', branch: 'proj', isMain: false, isLocked: false },
      { path: '/work/feat', branch: 'feat', isMain: false, isLocked: true },
    ];

    it('offers no delete for the main and the active worktree', () => {
      panel({ gitStatus: status({ untracked: ['x', 'y'] }), gitWorktrees: worktrees });
      const row = (p: string) => document.querySelector(`[data-worktree="${p}"]`)!;
      expect(row('/work/main').querySelector('[aria-label="Delete worktree"]')).toBeNull();
      expect(row('/work/proj/').querySelector('[aria-label="Delete worktree"]')).toBeNull();
      expect(row('/work/proj/').textContent).toContain('●');
      expect(screen.getByTitle('2 changes')).toBeTruthy();
      expect(row('/work/feat').querySelector('[aria-label="Delete worktree"]')).not.toBeNull();
      expect(screen.getByTitle('Locked')).toBeTruthy();
    });

    it('deletes with the branch when asked; a failure replaces the choices with its text', async () => {
      const { deleteWorktree } = panel({ gitStatus: status(), gitWorktrees: worktrees });
      deleteWorktree.mockRejectedValueOnce('git branch -D failed: error: not found');
      fireEvent.click(screen.getByLabelText('Delete worktree'));
      fireEvent.click(screen.getByLabelText(/Also delete branch/));
      fireEvent.click(screen.getByText('Delete'));
      expect(deleteWorktree).toHaveBeenCalledWith('/work/feat', 'feat', '/work/proj');
      await waitFor(() => expect(screen.getByText('git branch -D failed: error: not found')).toBeTruthy());
      expect(screen.queryByText('Delete')).toBeNull();
      expect(screen.queryByText('Also delete branch')).toBeNull();
      fireEvent.click(screen.getByText('Close'));
      expect(screen.queryByRole('dialog')).toBeNull();
    });
  });
});

describe('commit dialog', () => {
  function dialog(fields: Record<string, unknown> = {}) {
    const mocks = stubActions('gitCommit', 'gitCommitAndPush', 'loadGitStatus', 'setCommitModalOpen');
    resetStore({
      ...mocks,
      commitModalOpen: true,
      gitStatus: status(),
      tabs: [makeTab({ projectPath: '/work/proj' })],
      activeTabId: 'tab-1',
      ...fields,
    } as never);
    render(<CommitDialog />);
    return mocks;
  }
  const buttons = () => [screen.getByText('Commit'), screen.getByText('Commit & Push')] as HTMLButtonElement[];

  it('a blank message disables both buttons; without a remote only Commit works', () => {
    dialog({ gitStatus: status({ hasRemote: false }) });
    expect(buttons().map((b) => b.disabled)).toEqual([true, true]);
    fireEvent.change(screen.getByPlaceholderText('Enter commit message...'), { target: { value: '   ' } });
    expect(buttons().map((b) => b.disabled)).toEqual([true, true]);
    fireEvent.change(screen.getByPlaceholderText('Enter commit message...'), { target: { value: 'fix' } });
    expect(buttons().map((b) => b.disabled)).toEqual([false, true]);
    expect(buttons()[1].title).toBe('No remote configured');
  });

  it('Escape with the focus in the message closes the dialog, and only the dialog', () => {
    const stop = installWindowKeys();
    const { setCommitModalOpen } = dialog({ navigationStack: [{ view: 'main' }, { view: 'mcp' }] });
    const area = screen.getByPlaceholderText('Enter commit message...');
    expect(document.activeElement).toBe(area);
    pressEscape();
    stop();
    expect(setCommitModalOpen).toHaveBeenCalledWith(false);
    expect(setCommitModalOpen).toHaveBeenCalledTimes(1);
  });

  it('Ctrl+Enter commits the message as typed and closes; a failure keeps the message and shows the error', async () => {
    const { gitCommit, setCommitModalOpen, loadGitStatus } = dialog();
    const area = screen.getByPlaceholderText('Enter commit message...') as HTMLTextAreaElement;
    fireEvent.change(area, { target: { value: ' -x msg ' } });
    gitCommit.mockRejectedValueOnce('git commit failed: nothing added');
    fireEvent.keyDown(area, { key: 'Enter', ctrlKey: true });
    await waitFor(() =>
      expect(screen.getByTestId('commit-error').textContent).toBe('git commit failed: nothing added'),
    );
    expect(area.value).toBe(' -x msg ');
    fireEvent.keyDown(area, { key: 'Enter', ctrlKey: true });
    await waitFor(() => expect(setCommitModalOpen).toHaveBeenCalledWith(false));
    expect(gitCommit).toHaveBeenLastCalledWith(' -x msg ', '/work/proj');
    expect(loadGitStatus).toHaveBeenCalled();
  });
});

describe('diff viewer', () => {
  function viewer(fields: Record<string, unknown>) {
    const mocks = stubActions('setDiffViewOpen', 'loadGitDiff');
    resetStore({ ...mocks, diffViewOpen: true, tabs: [makeTab()], activeTabId: 'tab-1', ...fields } as never);
    render(<DiffViewer />);
    return mocks;
  }
  const diff = (files: DiffFile[]) => ({ files, totalAdditions: 3, totalDeletions: 1 });

  it.each([
    [[file({})], '1 file changed +3 -1'],
    [[file({}), file({ path: 'b' })], '2 files changed +3 -1'],
  ])('counts the files', (files, text) => {
    viewer({ gitDiff: diff(files) });
    expect(screen.getByTestId('diff-summary').textContent).toBe(text);
  });

  it.each([
    ['no change set of this project yet', { gitDiff: null, gitDiffLoading: false }, 'Loading diff...'],
    ['one on its way', { gitDiff: null, gitDiffLoading: true }, 'Loading diff...'],
    ['its load failed', { gitDiff: null, gitDiffError: 'git diff failed: boom' }, 'git diff failed: boom'],
    ['an empty change set', { gitDiff: diff([]) }, 'No changes to display'],
  ])('%s: says so, and "No changes" only for an empty one', (_, fields, text) => {
    viewer(fields);
    expect(screen.getByText(text)).toBeTruthy();
    if (text !== 'No changes to display') expect(screen.queryByText('No changes to display')).toBeNull();
  });

  it('Escape closes the viewer, and the commit dialog above it first', () => {
    const stop = installWindowKeys();
    const { setDiffViewOpen } = viewer({ gitDiff: diff([file({})]) });
    pressEscape();
    expect(setDiffViewOpen).toHaveBeenCalledWith(false);
    const { setCommitModalOpen } = stubActions('setCommitModalOpen');
    useAppStore.setState({ commitModalOpen: true, gitStatus: status() });
    render(<CommitDialog />);
    setDiffViewOpen.mockClear();
    pressEscape();
    stop();
    expect(setCommitModalOpen).toHaveBeenCalledWith(false);
    expect(setDiffViewOpen).not.toHaveBeenCalled();
  });

  it('deleted, binary and renamed files', () => {
    viewer({
      gitDiff: diff([
        file({ path: 'gone.txt', status: 'D' }),
        file({ path: 'img.png', binary: true, addedLines: 9 }),
        file({ path: 'new.md', status: 'R', oldPath: 'old.md' }),
      ]),
    });
    expect(screen.getByText('File deleted')).toBeTruthy();
    expect(screen.getByText('Binary file not shown')).toBeTruthy();
    expect(screen.queryByText('+9')).toBeNull();
    expect(screen.getByTitle('Renamed from old.md').textContent).toBe('(from old.md)');
  });

  it('highlights a known language once per file and shows other files as text', () => {
    const lines = [
      { type: 'context', content: 'const x = 1;', oldLineNumber: 1, newLineNumber: 1 },
      { type: 'add', content: '<b>not markup</b>', oldLineNumber: null, newLineNumber: 2 },
    ];
    const hunks = [{ oldStart: 1, oldLines: 1, newStart: 1, newLines: 2, lines }];
    viewer({ gitDiff: diff([file({ path: 'a.ts', hunks }), file({ path: 'notes', hunks })]) });
    const [ts, plain] = [...document.querySelectorAll('[data-file-path]')];
    expect(ts.querySelector('.hljs-keyword')?.textContent).toBe('const');
    expect(ts.querySelector('b')).toBeNull();
    expect(plain.querySelector('.hljs')).toBeNull();
    expect(plain.textContent).toContain('<b>not markup</b>');
    expect(screen.getAllByText('@@ -1,1 +1,2 @@')).toHaveLength(2);
  });

  it('a failed load shows its error; refresh forces a new load', () => {
    const { loadGitDiff } = viewer({ gitDiff: null, gitDiffError: 'Task join error: boom' });
    expect(screen.getByTestId('diff-error').textContent).toBe('Task join error: boom');
    fireEvent.click(screen.getByLabelText('Refresh'));
    expect(loadGitDiff).toHaveBeenCalledWith(true);
  });
});
