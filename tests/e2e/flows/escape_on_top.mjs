// Escape closes what is drawn on top, on the real keyboard: with the settings open, neither
// Ctrl+Shift+G (diff viewer), Ctrl+Shift+A (tab overview) nor Ctrl+F (session search) opens
// its overlay beneath it, and one Escape leaves the page with nothing over it. The same the other
// way round: with the diff viewer open, Ctrl+, and Ctrl+Shift+A open nothing beneath or above it.
// The settings and the session search opened from the agent's terminal take the keyboard from
// it: what is typed then never reaches the agent, and the terminal has the keyboard back once
// they close.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { projectRepo, TAB } from '../git_fixture.mjs';
import { env, terminalText } from '../ui_fixture.mjs';

export { env };

export const prepare = ({ home }) => {
  const { proj, git } = projectRepo(home);
  writeFileSync(join(proj, 'a.txt'), 'a\n');
  git('add', '-A');
  git('commit', '-q', '-m', 'base');
  writeFileSync(join(proj, 'a.txt'), 'a\nb\n');
};

const OVERLAYS = {
  settings: '[data-testid="settings-dialog"]',
  diff: '[data-testid="diff-viewer"]',
  overview: '[data-testid="tab-overview"]',
  search: '[data-testid="session-search"]',
};

// Two frames drawn since now: whatever a key press started is on screen by then.
const drawn = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

// The overlays on the page, and the one drawn on top at the window's centre.
const overlays = (page) =>
  page.evaluate((sel) => {
    const open = Object.keys(sel).filter((k) => document.querySelector(sel[k]));
    const hit = document.elementFromPoint(window.innerWidth / 2, window.innerHeight / 2);
    const top = Object.keys(sel).find((k) => hit?.closest(sel[k])) ?? null;
    return { open, top };
  }, OVERLAYS);

async function pressAndSee(page, keys, expected) {
  for (const k of keys) {
    await page.keyboard.press(k);
    await drawn(page);
    assert.deepEqual(await overlays(page), expected, `after ${k}`);
  }
}

export default async function ({ page, url, until, errors }) {
  await page.setViewportSize({ width: 1200, height: 800 });
  await page.goto(url);
  await page.locator('[data-testid="side-panel"]').waitFor();
  await page.locator('[data-section="sessions"]').waitFor();

  const agent = async () => (await terminalText(page, TAB)) ?? '';
  await until("the tab's agent", async () => (await agent()).includes('stand-in'));
  await page.locator(`[data-terminal-id="${TAB}"]`).click();
  await page.keyboard.press('Control+,');
  await page.locator(OVERLAYS.settings).waitFor();
  await page.keyboard.type('typed beneath\n');
  await page.keyboard.press('Escape');
  await page.locator(OVERLAYS.settings).waitFor({ state: 'detached' });
  await page.keyboard.type('typed after\n');
  await until('the agent answering what came after', async () => (await agent()).includes('ECHO:typed after'));
  assert.equal((await agent()).includes('typed beneath'), false, 'what was typed over the settings reached the agent');
  // The same for the session search, whose input takes the keyboard while it is open.
  await page.locator(`[data-terminal-id="${TAB}"]`).click();
  await page.keyboard.press('Control+f');
  await page.locator(OVERLAYS.search).waitFor();
  await page.keyboard.type('searched for');
  await page.keyboard.press('Escape');
  await page.locator(OVERLAYS.search).waitFor({ state: 'detached' });
  await page.keyboard.type('typed after the search\n');
  await until('the agent answering what came after the search', async () =>
    (await agent()).includes('ECHO:typed after the search'),
  );
  assert.equal((await agent()).includes('searched for'), false, 'what was typed into the search reached the agent');
  await page.locator('body').click({ position: { x: 5, y: 5 } });

  await page.keyboard.press('Control+,');
  await page.locator(OVERLAYS.settings).waitFor();
  // The focus on a control of the dialog that is no text box.
  await page.getByRole('tab', { name: 'General' }).click();
  await pressAndSee(page, ['Control+Shift+G', 'Control+Shift+A', 'Control+F'], { open: ['settings'], top: 'settings' });
  await page.keyboard.press('Escape');
  await page.locator(OVERLAYS.settings).waitFor({ state: 'detached' });
  await drawn(page);
  assert.deepEqual(await overlays(page), { open: [], top: null });

  await page.keyboard.press('Control+Shift+G');
  await page.locator(OVERLAYS.diff).waitFor();
  await drawn(page);
  assert.deepEqual(await overlays(page), { open: ['diff'], top: 'diff' });
  await pressAndSee(page, ['Control+,', 'Control+Shift+A', 'Control+F'], { open: ['diff'], top: 'diff' });
  await page.keyboard.press('Escape');
  await page.locator(OVERLAYS.diff).waitFor({ state: 'detached' });
  await drawn(page);
  assert.deepEqual(await overlays(page), { open: [], top: null });
  assert.deepEqual(errors, []);
}
