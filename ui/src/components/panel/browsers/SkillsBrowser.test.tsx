// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPlatformAdapter, setPlatformAdapter } from '../../../platform/adapter';
import type { SkillInfo, SkillsCatalogueEntry } from '../../../platform/types';
import { useAppStore } from '../../../store/appStore';
import { FakeBridge } from '../../../testing/fakeBridge';
import { quietFakeTimersPerTest } from '../../../testing/quiet';
import { installWindowKeys, makeTab, pressEscape, resetStore, stubActions } from '../../testing/viewStore';
import { formatCount, isInstalled } from './catalogue';
import { SkillsBrowser } from './SkillsBrowser';

quietFakeTimersPerTest();

const entry = (skillId: string, name = skillId, installs = 10, source = 'acme/skills'): SkillsCatalogueEntry => ({
  source,
  skillId,
  name,
  installs,
  installsYesterday: 0,
  change: 0,
});
const installed = (name: string, scope = 'global'): SkillInfo => ({
  name,
  description: '',
  scope,
  path: `/h/.claude/skills/${name}`,
  installed: true,
  repository: null,
  rating: null,
  downloads: null,
});

let bridge: FakeBridge;
let listing: () => unknown;
beforeEach(() => {
  listing = () => [entry('pdf-tools', 'PDF Tools', 15_300), entry('lint', 'Lint', 2_400_000)];
  bridge = new FakeBridge()
    .on('get_skills', () => [installed('lint')])
    .on('fetch_quorvel', () => listing())
    .on('search_quorvel', (a) => [entry(`hit-${a.query}`)])
    .on('uninstall_skill_by_path', () => null)
    .on('install_skill_from_quorvel', () => null);
  setPlatformAdapter(createPlatformAdapter(bridge, { shellInForce: () => null }));
  resetStore({ tabs: [makeTab()], activeTabId: 'tab-1', navigationStack: [{ view: 'main' }, { view: 'skills' }] });
});
afterEach(cleanup);

const settle = () => act(async () => void (await vi.advanceTimersByTimeAsync(0)));
const calls = (name: string) => bridge.calls.filter((c) => c.name === name);

describe('skills catalogue helpers', () => {
  it.each([
    [0, '0'],
    [999, '999'],
    [1000, '1.0K'],
    [15_300, '15.3K'],
    [999_999, '1000.0K'],
    [1_000_000, '1.0M'],
    [2_450_000, '2.5M'],
  ])('count %i reads %s', (n, text) => expect(formatCount(n)).toBe(text));

  it('an entry is installed when a skill is named like its id or its name', () => {
    expect(isInstalled(entry('x', 'Pretty'), [installed('x')])).toBe(true);
    expect(isInstalled(entry('x', 'Pretty'), [installed('Pretty')])).toBe(true);
    expect(isInstalled(entry('x', 'Pretty'), [installed('pretty')])).toBe(false);
  });
});

describe('skills browser', () => {
  it('lists installed skills and the popular listing, fetched once, with counts and installed marks', async () => {
    const { unmount } = render(<SkillsBrowser />);
    expect(screen.getAllByText('Loading...')).toHaveLength(2); // installed skills and the listing
    await settle();
    expect(screen.getByText('Installed (1)')).toBeTruthy();
    expect(screen.getByText('Popular')).toBeTruthy();
    const pdf = screen.getByText('PDF Tools').closest('li')!;
    expect(within(pdf).getByText('(15.3K)')).toBeTruthy();
    expect(within(pdf).getByText('Install')).toBeTruthy();
    const lint = screen.getByText('Lint').closest('li')!;
    expect(within(lint).getByText('Installed')).toBeTruthy();
    expect(calls('fetch_quorvel')).toEqual([{ kind: 'invoke', name: 'fetch_quorvel', args: { tab: 'all' } }]);
    expect(calls('get_skills')[0].args).toEqual({ projectPath: '/work/proj' });
    unmount();
    render(<SkillsBrowser />);
    await settle();
    expect(calls('fetch_quorvel')).toHaveLength(1); // once per page life
    fireEvent.click(screen.getByText('Refresh'));
    await settle();
    expect(calls('fetch_quorvel')).toHaveLength(2);
  });

  it('a failed listing says why and offers to retry instead of showing an empty catalogue', async () => {
    listing = () => {
      throw 'Failed to fetch quorvel: Could not resolve host';
    };
    render(<SkillsBrowser />);
    await settle();
    expect(screen.getByText('Failed to fetch quorvel: Could not resolve host')).toBeTruthy();
    expect(screen.queryByText('No skills available')).toBeNull();
    listing = () => [entry('back')];
    fireEvent.click(screen.getByText('Retry'));
    await settle();
    expect(screen.getByText('back')).toBeTruthy();
  });

  it('a failed skills load says why instead of "No skills installed"', async () => {
    bridge.on('get_skills', () => {
      throw 'Could not find home directory';
    });
    render(<SkillsBrowser />);
    await settle();
    expect(screen.getByText('Could not find home directory')).toBeTruthy();
    expect(screen.queryByText('No skills installed')).toBeNull();
    bridge.on('get_skills', () => []);
    await act(() => useAppStore.getState().loadSkills());
    expect(screen.getByText('No skills installed')).toBeTruthy();
  });

  it('an empty listing is "No skills available"', async () => {
    listing = () => [];
    render(<SkillsBrowser />);
    await settle();
    expect(screen.getByText('No skills available')).toBeTruthy();
  });

  it('searches 300 ms after the last keystroke, and a one-character text shows the popular list', async () => {
    render(<SkillsBrowser />);
    await settle();
    const field = screen.getByPlaceholderText('Search skills (2+ chars)...');
    for (const t of ['p', 'pd', 'pdf']) fireEvent.change(field, { target: { value: t } });
    await act(async () => void (await vi.advanceTimersByTimeAsync(299)));
    expect(calls('search_quorvel')).toHaveLength(0);
    await act(async () => void (await vi.advanceTimersByTimeAsync(1)));
    expect(calls('search_quorvel').map((c) => c.args)).toEqual([{ query: 'pdf' }]);
    expect(screen.getByText('hit-pdf')).toBeTruthy();
    expect(screen.getByText(/^Search results/)).toBeTruthy();

    fireEvent.change(field, { target: { value: 'p' } });
    await act(async () => void (await vi.advanceTimersByTimeAsync(1000)));
    expect(calls('search_quorvel')).toHaveLength(1);
    expect(screen.getByText('Popular')).toBeTruthy();
    expect(screen.getByText('PDF Tools')).toBeTruthy();

    bridge.on('search_quorvel', () => []);
    fireEvent.change(field, { target: { value: 'zz' } });
    await act(async () => void (await vi.advanceTimersByTimeAsync(300)));
    expect(screen.getByText('No matching skills')).toBeTruthy();

    bridge.on('search_quorvel', () => {
      throw 'Failed to fetch quorvel API: timed out';
    });
    fireEvent.change(field, { target: { value: 'zzz' } });
    await act(async () => void (await vi.advanceTimersByTimeAsync(300)));
    expect(screen.getByText('Failed to fetch quorvel API: timed out')).toBeTruthy();
  });

  it('a slower answer to an older search does not replace the newer one', async () => {
    const answers: Record<string, (v: unknown) => void> = {};
    bridge.on('search_quorvel', (a) => new Promise((r) => (answers[a.query] = r)));
    const s = useAppStore.getState();
    const first = s.searchQuorvel('old');
    const second = s.searchQuorvel('new');
    answers.new([entry('new-hit')]);
    await second;
    answers.old([entry('old-hit')]);
    await first;
    expect(useAppStore.getState().quorvelSearchResults.map((e) => e.skillId)).toEqual(['new-hit']);
    expect(useAppStore.getState().quorvelSearching).toBe(false);
  });

  it('removes an installed skill by its path after confirmation', async () => {
    render(<SkillsBrowser />);
    await settle();
    const row = screen.getByText('lint', { selector: 'span' }).closest('li')!;
    expect(within(row).getByTitle('Global')).toBeTruthy();
    fireEvent.click(within(row).getByTitle('Remove'));
    const dialog = screen.getByRole('dialog', { name: 'Delete Skill' });
    expect(within(dialog).getByText('Are you sure you want to delete "lint"?')).toBeTruthy();
    fireEvent.click(within(dialog).getByText('Delete'));
    await settle();
    expect(calls('uninstall_skill_by_path').map((c) => c.args)).toEqual([{ path: '/h/.claude/skills/lint' }]);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(calls('get_skills')).toHaveLength(2); // reloaded after the removal
  });

  it('Escape closes the install dialog alone: the browser keeps its place and its search text', async () => {
    const stop = installWindowKeys();
    render(<SkillsBrowser />);
    await settle();
    fireEvent.change(screen.getByPlaceholderText('Search skills (2+ chars)...'), { target: { value: 'pd' } });
    await act(async () => void (await vi.advanceTimersByTimeAsync(300)));
    await settle();
    fireEvent.click(within(screen.getByText('hit-pd').closest('li')!).getByText('Install'));
    expect(screen.getByRole('dialog', { name: 'Install hit-pd' })).toBeTruthy();
    pressEscape();
    stop();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(useAppStore.getState().navigationStack.map((e) => e.view)).toEqual(['main', 'skills']);
    expect((screen.getByPlaceholderText('Search skills (2+ chars)...') as HTMLInputElement).value).toBe('pd');
  });

  it('installs into the project by default, or globally, shows a failure in the dialog and offers a restart', async () => {
    const { restartPtyWithSession } = stubActions('restartPtyWithSession');
    render(<SkillsBrowser />);
    await settle();
    fireEvent.click(within(screen.getByText('PDF Tools').closest('li')!).getByText('Install'));
    let dialog = screen.getByRole('dialog', { name: 'Install PDF Tools' });
    expect(within(dialog).getByText('15.3K installs')).toBeTruthy();
    expect((within(dialog).getByLabelText(/Project \(\.claude\/skills\/\)/) as HTMLInputElement).checked).toBe(true);

    bridge.on('install_skill_from_quorvel', () => {
      throw 'Installation failed: npm ERR! 404\n';
    });
    fireEvent.click(within(dialog).getByText('Install'));
    await settle();
    expect(within(dialog).getByRole('alert').textContent).toContain('Installation failed: npm ERR! 404');

    bridge.on('install_skill_from_quorvel', () => null);
    fireEvent.click(within(dialog).getByLabelText(/Global \(~\/\.claude\/skills\/\)/));
    fireEvent.click(within(dialog).getByText('Install'));
    await settle();
    expect(calls('install_skill_from_quorvel').map((c) => c.args)).toEqual([
      { source: 'acme/skills', skillId: 'pdf-tools', scope: 'project', projectPath: '/work/proj' },
      { source: 'acme/skills', skillId: 'pdf-tools', scope: 'global', projectPath: '/work/proj' },
    ]);
    dialog = screen.getByRole('dialog', { name: 'Installed!' });
    expect(within(dialog).getByText('Successfully installed pdf-tools')).toBeTruthy();
    expect(within(dialog).getByText('Claude needs to restart to load the new skill.')).toBeTruthy();
    fireEvent.click(within(dialog).getByText('Restart Claude'));
    expect(restartPtyWithSession).toHaveBeenCalledWith('tab-1');
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});
