// A HOME with one project tab on a git repository made for a flow: a fixed identity, commits
// with distinct dates (so git's order of the history is always the same), and a way to run git
// there as the flow's user.
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { prepareHome } from './ui_fixture.mjs';

export const TAB = '0a0a0a0a-0000-4000-8000-0000000000a1';

export function gitIn(home, dir) {
  let tick = 0;
  return (...args) => {
    // Each call a second later than the last, so two commits never share a date.
    const date = `2026-01-01T00:00:${String(tick++ % 60).padStart(2, '0')}Z`;
    return execFileSync('git', ['-C', dir, ...args], {
      encoding: 'utf8',
      env: { ...process.env, HOME: home, GIT_AUTHOR_DATE: date, GIT_COMMITTER_DATE: date },
    }).trim();
  };
}

// The project folder `proj` under `home`, open in the only tab with the side panel shown, made
// a repository; answers the git runner for it.
export function projectRepo(home) {
  const proj = join(home, 'proj');
  prepareHome(home, {
    folders: ['proj'],
    config: () => ({
      savedTabs: [{ id: TAB, title: 'proj', projectPath: proj }],
      activeTabId: TAB,
      panelDefaultOpen: true,
    }),
  });
  writeFileSync(
    join(home, '.gitconfig'),
    '[user]\n\tname = Flow\n\temail = flow@example.com\n[init]\n\tdefaultBranch = main\n',
  );
  const git = gitIn(home, proj);
  git('init', '-q');
  return { proj, git };
}

// On top of what `file` wrote: a commit "base", a branch "side" with one commit, one commit on
// main, and main's merge of side under `subject`; the history then runs in two lanes.
export function mergeHistory(git, file, subject) {
  git('add', '-A');
  git('commit', '-q', '-m', 'base');
  git('checkout', '-q', '-b', 'side');
  file('side.txt', 'side\n');
  git('add', '-A');
  git('commit', '-q', '-m', 'on side');
  git('checkout', '-q', 'main');
  file('main.txt', 'main\n');
  git('add', '-A');
  git('commit', '-q', '-m', 'on main');
  git('merge', '-q', '--no-ff', '-m', subject, 'side');
}

// Opens the Git tab and the named sections (the stored settings keep only the Claude ones open).
export async function openGitTab(page, url, sections) {
  await page.goto(url);
  await page.getByRole('button', { name: 'Git', exact: true }).click();
  for (const id of sections) await page.locator(`[data-section="${id}"] button[aria-expanded]`).click();
}
