// The loading screen is in the page from its first frame: with the interface's code held back it
// already shows "Marnel" and "Loading..." in the middle, in the theme's colours; once the code
// runs, the interface keeps showing it, at the same place in the same colours, until the start
// is done, and then the workspace takes its place.
import assert from 'node:assert/strict';
import { invokes } from '../ui_fixture.mjs';

// The loading screen as drawn: its texts with their boxes and colours, and its background.
const drawn = (page) =>
  page.evaluate(() => {
    const screen = document.querySelector('[data-testid="loading-screen"]');
    if (!screen) return null;
    const part = (el) => {
      const r = el.getBoundingClientRect();
      const cs = getComputedStyle(el);
      return {
        text: el.textContent,
        box: [r.x, r.y, r.width, r.height].map(Math.round),
        colour: cs.color,
        size: cs.fontSize,
      };
    };
    const r = screen.getBoundingClientRect();
    return {
      background: getComputedStyle(screen).backgroundColor,
      fills: r.width === innerWidth && r.height === innerHeight,
      parts: [...screen.children].map(part),
    };
  });

export default async function ({ page, url, control, until, errors }) {
  await page.setViewportSize({ width: 1000, height: 700 });
  // Until its settings are loaded the interface follows the system's theme: a dark one here, so
  // both screens are drawn in the same theme.
  await page.emulateMedia({ colorScheme: 'dark' });
  await control('hold', { cmd: 'get_shell_config' });
  // The page's scripts wait until the flow lets them through.
  const held = [];
  let letThrough = false;
  await page.route(/\.js(\?|$)/, (route) => (letThrough ? route.continue() : held.push(route)));
  // The document is parsed (its module scripts, deferred, still wait for their code).
  await page.goto(url, { waitUntil: 'commit' });
  await until(
    'the page parsed, asking for its code',
    async () =>
      held.length > 0 && (await page.evaluate(() => document.readyState).catch(() => 'loading')) !== 'loading',
  );

  const first = await drawn(page);
  assert.ok(first, "no loading screen before the interface's code ran");
  assert.equal(first.fills, true, 'the loading screen does not fill the page');
  assert.deepEqual(
    first.parts.map((p) => p.text),
    ['Marnel', 'Loading...'],
  );
  assert.equal(first.background, 'rgb(26, 26, 26)');
  assert.deepEqual(
    first.parts.map((p) => p.colour),
    ['rgb(235, 235, 235)', 'rgb(160, 160, 160)'],
  );
  // In the middle of the page, the name above the note.
  const [name, note] = first.parts.map((p) => p.box);
  assert.ok(
    Math.abs(name[0] + name[2] / 2 - 500) <= 1 && Math.abs(note[0] + note[2] / 2 - 500) <= 1,
    JSON.stringify(first),
  );
  assert.ok(name[1] < note[1] && Math.abs((name[1] + note[1] + note[3]) / 2 - 350) <= 2, JSON.stringify(first));
  // The light theme's colours, as the window's start-up sets them.
  await page.evaluate(() => (document.documentElement.dataset.theme = 'light'));
  const light = await drawn(page);
  assert.equal(light.background, 'rgb(245, 245, 245)');
  assert.deepEqual(
    light.parts.map((p) => p.colour),
    ['rgb(26, 26, 26)', 'rgb(82, 82, 82)'],
  );
  await page.evaluate(() => delete document.documentElement.dataset.theme);

  // The code runs: while the start is held, the interface shows the same screen.
  letThrough = true;
  for (const r of held) await r.continue();
  await until('the start asking for the settings', async () => (await invokes(control, 'get_shell_config')).length > 0);
  assert.deepEqual(await drawn(page), first);

  assert.equal((await control('release', { cmd: 'get_shell_config' })).released, 1);
  await page.getByTestId('tab-bar').waitFor();
  assert.equal(await drawn(page), null);
  assert.deepEqual(errors, []);
}
