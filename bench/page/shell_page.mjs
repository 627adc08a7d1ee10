// What the page benchmarks share: a home with one saved project tab whose agent is the stand-in,
// and the page opened on it with a shell pane added beside the agent.
import { env, prepareHome, terminalIds, terminalText } from '../../tests/e2e/ui_fixture.mjs';
import { join } from 'node:path';

export const TAB = '0a0a0a0a-0000-4000-8000-00000000000a';

// Options for withHostPage (bare_page.mjs); `dom` takes WebGL away, so the emulator draws with
// its DOM renderer.
export function hostOptions({ dom = false, ...extra } = {}) {
  return {
    env,
    prepare: ({ home }) =>
      prepareHome(home, {
        folders: ['proj'],
        config: (h) => ({ savedTabs: [{ id: TAB, title: 'proj', projectPath: join(h, 'proj') }], activeTabId: TAB }),
      }),
    chromiumArgs: dom ? ['--disable-3d-apis'] : [],
    ...extra,
  };
}

// Opens the page, waits for the agent, adds a shell pane and waits for its prompt; answers the
// shell pane's id and the renderer the emulator draws with. `waitMs` says how long each wait may
// last (the suite's small run: what is left of its budget); by default a loaded machine's start.
export async function openShellPane({ page, url, until }, waitMs = () => 120000) {
  await page.setViewportSize({ width: 1200, height: 800 });
  await page.goto(url, { timeout: Math.max(1, waitMs()) });
  await until('the agent', async () => ((await terminalText(page, TAB)) ?? '').includes('stand-in'), waitMs());
  await page.click('[title="Add terminal"]');
  const shell = await until(
    'the shell pane',
    async () => (await terminalIds(page)).find((i) => i.startsWith(`${TAB}-`)),
    waitMs(),
  );
  await until('the shell prompt', async () => /\$ ?$/m.test((await terminalText(page, shell)) ?? ''), waitMs());
  const renderer = await page.evaluate(() => (document.querySelector('.xterm-screen canvas') ? 'WebGL' : 'DOM'));
  return { shell, renderer };
}
