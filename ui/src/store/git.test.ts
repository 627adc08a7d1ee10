// The git slice against the in-memory back end: load failures, answers that arrive after the
// project changed, the diff's debounce and cache, and commit with push.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { sectionLoadOf } from './sectionLoad';
import { fakeBackend, storeOn, type FakeBackend } from '../testing/fakeBackend';
import { flush } from '../testing/fakeBridge';
import { quietFakeTimersPerTest } from '../testing/quiet';

quietFakeTimersPerTest();
let fb: FakeBackend;
beforeEach(() => {
  fb = fakeBackend();
  fb.folders.add('/a').add('/b');
});

async function started() {
  const store = storeOn(fb);
  const done = store.getState().initialize();
  await vi.advanceTimersByTimeAsync(200);
  await done;
  return store;
}

const status = (branch: string) => ({
  currentBranch: branch,
  isDetached: false,
  ahead: 0,
  behind: 0,
  staged: [],
  unstaged: [],
  untracked: ['x'],
  hasRemote: false,
});

describe('git loads', () => {
  it('a failed load empties its list and keeps the error; the next success clears it', async () => {
    const store = await started();
    store.getState().createTab('/a');
    fb.bridge.on('get_git_commits', () => {
      throw 'git log failed: fatal: bad default revision';
    });
    fb.bridge.on('get_git_branches', () => []);
    await store.getState().loadAllGitData();
    let s = store.getState();
    expect([s.gitStatus, sectionLoadOf(s, 'git-status')]).toEqual([
      null,
      { loaded: false, error: 'Not a git repository' },
    ]);
    expect([s.gitCommits, sectionLoadOf(s, 'git-commits').error]).toEqual([
      [],
      'git log failed: fatal: bad default revision',
    ]);
    expect(sectionLoadOf(s, 'git-branches')).toEqual({ loaded: true, error: null });
    fb.bridge.on('get_git_commits', () => [
      { hash: 'h', shortHash: 'h', message: 'm', date: '', parents: [], refs: [] },
    ]);
    await store.getState().loadGitCommits();
    s = store.getState();
    expect([s.gitCommits.length, sectionLoadOf(s, 'git-commits')]).toEqual([1, { loaded: true, error: null }]);
  });

  it("a branch without commits yet is an empty history, not the log's error", async () => {
    const store = await started();
    store.getState().createTab('/a');
    fb.bridge.on('get_git_commits', () => {
      throw "git log failed: fatal: your current branch 'main' does not have any commits yet\n";
    });
    await store.getState().loadGitCommits();
    const s = store.getState();
    expect([s.gitCommits, sectionLoadOf(s, 'git-commits')]).toEqual([[], { loaded: true, error: null }]);
  });

  it('an answer for a project that is no longer active is dropped', async () => {
    const store = await started();
    const a = store.getState().createTab('/a');
    store.getState().createTab('/b');
    store.getState().setActiveTab(a.id);
    let answerA: (v: unknown) => void = () => {};
    fb.bridge.on('get_git_status', (args) =>
      args.projectPath === '/a' ? new Promise((r) => (answerA = r)) : status('on-b'),
    );
    const slow = store.getState().loadGitStatus();
    await flush();
    store.getState().createTab('/b');
    await store.getState().loadGitStatus();
    answerA(status('on-a'));
    await slow;
    expect(store.getState().gitStatus?.currentBranch).toBe('on-b');
  });

  it("another project's lists are dropped and shown as loading until its own answer", async () => {
    const store = await started();
    fb.bridge.on('get_git_status', (args) => status(String(args.projectPath)));
    fb.bridge.on('get_git_branches', () => [{ name: 'main', isCurrent: true, isRemote: false, upstream: null }]);
    store.getState().createTab('/a');
    await store.getState().loadAllGitData();
    expect(store.getState().gitBranches).toHaveLength(1);
    // The new tab's own reload asks too: every pending answer is the same.
    const pending: ((v: unknown) => void)[] = [];
    const answerB = (v: unknown) => pending.forEach((r) => r(v));
    fb.bridge.on('get_git_status', () => new Promise((r) => pending.push(r)));
    store.getState().createTab('/b');
    const loading = store.getState().loadGitStatus();
    let s = store.getState();
    expect([
      s.gitStatus,
      s.gitBranches,
      sectionLoadOf(s, 'git-status').loaded,
      sectionLoadOf(s, 'git-branches').loaded,
    ]).toEqual([null, [], false, false]);
    await flush();
    answerB(status('/b'));
    await loading;
    await flush();
    s = store.getState();
    expect([s.gitStatus?.currentBranch, sectionLoadOf(s, 'git-status').loaded]).toEqual(['/b', true]);
  });
});

describe('the change set', () => {
  it('opening twice within 5 s asks once; closing and opening again asks anew', async () => {
    const store = await started();
    store.getState().createTab('/a');
    fb.bridge.on('get_git_diff', () => ({ files: [], totalAdditions: 0, totalDeletions: 0 }));
    const asked = () => fb.bridge.callsOf('get_git_diff').length;
    store.getState().setDiffViewOpen(true);
    await vi.advanceTimersByTimeAsync(199);
    expect(asked()).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(asked()).toBe(1);
    store.getState().openDiffForFile('x');
    await vi.advanceTimersByTimeAsync(1000);
    expect(asked()).toBe(1);
    store.getState().setDiffViewOpen(false);
    store.getState().setDiffViewOpen(true);
    await vi.advanceTimersByTimeAsync(200);
    expect(asked()).toBe(2);
  });

  it('a failed change set keeps its error for the viewer', async () => {
    const store = await started();
    store.getState().createTab('/a');
    fb.bridge.on('get_git_diff', () => {
      throw 'Failed to list untracked files: No such file or directory (os error 2)';
    });
    store.getState().loadGitDiff(true);
    await vi.advanceTimersByTimeAsync(200);
    await flush();
    expect(store.getState().gitDiff).toBeNull();
    expect(store.getState().gitDiffError).toContain('Failed to list untracked files');
  });
});

describe('commit', () => {
  it('a failing commit does not push; without a project both actions fail', async () => {
    const store = await started();
    await expect(store.getState().gitCommit('m')).rejects.toThrow('No project path');
    store.getState().createTab('/a');
    fb.bridge.on('git_commit', () => {
      throw 'git commit failed: nothing to commit';
    });
    fb.bridge.on('git_push', () => null);
    await expect(store.getState().gitCommitAndPush('  msg ')).rejects.toBe('git commit failed: nothing to commit');
    expect(fb.bridge.callsOf('git_commit')[0].args).toEqual({ projectPath: '/a', message: '  msg ' });
    expect(fb.bridge.callsOf('git_push')).toHaveLength(0);
  });
});
