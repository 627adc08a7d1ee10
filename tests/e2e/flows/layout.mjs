// The frame at the window's 800 × 600 minimum: header items that do not fit never run under
// Search and the gear; the tab strip brings its active tab (and "+" after the last one) into
// view; the hovered session's full title is not cut off at the top of the list; the primary
// buttons read at 4.5:1 or better in both themes.
import assert from 'node:assert/strict';
import { mkdirSync, utimesSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { env, prepareHome, tabs } from '../ui_fixture.mjs';

export { env };
const names = Array.from({ length: 10 }, (_, i) => `project-${String(i + 1).padStart(2, '0')}`);
const id = (i) => `0a0a0a0a-0000-4000-8000-0000000000${String(i).padStart(2, '0')}`;
const GONE = id(99);

export const prepare = ({ home }) => {
  prepareHome(home, {
    folders: [...names, 'project-last'],
    config: (h) => ({
      savedTabs: [
        ...names.map((n, i) => ({ id: id(i), title: n, projectPath: join(h, n) })),
        { id: GONE, title: 'gone', projectPath: join(h, 'gone') },
      ],
      activeTabId: id(0),
      headerDisplayItems: ['context', 'model', 'cost', 'tokens', 'duration', 'lines', 'currentDir', 'projectDir'],
    }),
  });
  // Three sessions of the first project, with titles longer than a row.
  const proj = join(home, names[0]);
  const dir = join(home, '.claude', 'projects', proj.replace(/[/\\:_.]/g, '-'));
  mkdirSync(dir, { recursive: true });
  const now = Date.now() / 1000;
  for (let i = 0; i < 3; i++) {
    const sid = `5e55${i}000-0000-4000-8000-00000000000${i}`;
    const text = `Session ${i}: ${'a long first prompt that does not fit on one row of the panel '.repeat(2)}`;
    const file = join(dir, `${sid}.jsonl`);
    writeFileSync(
      file,
      JSON.stringify({ type: 'user', sessionId: sid, message: { role: 'user', content: text } }) + '\n',
    );
    utimesSync(file, now - i * 60, now - i * 60);
  }
  // The newest session's saved status, as the agent's status line reported it: every header
  // item has a value, and the folders are deep.
  const deep = join(proj, 'packages', 'interface', 'components', 'settings');
  mkdirSync(join(home, '.marnel', 'sessions'), { recursive: true });
  writeFileSync(
    join(home, '.marnel', 'sessions', '5e550000-0000-4000-8000-000000000000.json'),
    JSON.stringify({
      session_id: '5e550000-0000-4000-8000-000000000000',
      model: { id: 'claude-opus', display_name: 'Opus' },
      workspace: { current_dir: deep, project_dir: proj },
      cost: {
        total_cost_usd: 12.3456,
        total_duration_ms: 3723000,
        total_lines_added: 12345,
        total_lines_removed: 6789,
      },
      context_window: { total_input_tokens: 1234567, context_window_size: 2000000 },
    }),
  );
};

// An element's box and the part of it that is on screen: cut by the window and by every
// ancestor that clips its overflow.
const seen = (locator) =>
  locator.evaluate((el) => {
    const r = el.getBoundingClientRect();
    let v = {
      left: Math.max(0, r.left),
      top: Math.max(0, r.top),
      right: Math.min(innerWidth, r.right),
      bottom: Math.min(innerHeight, r.bottom),
    };
    // Ancestors clip only up to the first box fixed to the window (the element's own included).
    for (let a = getComputedStyle(el).position === 'fixed' ? null : el.parentElement; a; a = a.parentElement) {
      const cs = getComputedStyle(a);
      if (cs.overflowX !== 'visible' || cs.overflowY !== 'visible') {
        const b = a.getBoundingClientRect();
        v = {
          left: Math.max(v.left, b.left),
          top: Math.max(v.top, b.top),
          right: Math.min(v.right, b.right),
          bottom: Math.min(v.bottom, b.bottom),
        };
      }
      if (cs.position === 'fixed') break;
    }
    const area = (x) => Math.max(0, x.right - x.left) * Math.max(0, x.bottom - x.top);
    return {
      box: { left: r.left, top: r.top, right: r.right, bottom: r.bottom },
      shown: area(v) / Math.max(1, area(r)),
    };
  });

const fullyShown = async (locator, what) => {
  const s = await seen(locator);
  assert.ok(s.shown > 0.99, `${what} is cut off (${Math.round(s.shown * 100)}% shown, ${JSON.stringify(s.box)})`);
  return s.box;
};

// WCAG contrast of an element's text colour on its background colour.
const contrast = (locator) =>
  locator.evaluate((el) => {
    const cs = getComputedStyle(el);
    const lum = (c) => {
      const [r, g, b] = c
        .match(/[\d.]+/g)
        .slice(0, 3)
        .map((x) => {
          const s = Number(x) / 255;
          return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
        });
      return 0.2126 * r + 0.7152 * g + 0.0722 * b;
    };
    const [a, b] = [lum(cs.color), lum(cs.backgroundColor)].sort((x, y) => y - x);
    return { ratio: (a + 0.05) / (b + 0.05), color: cs.color, background: cs.backgroundColor };
  });

const setTheme = (page, theme) => page.evaluate((t) => (document.documentElement.dataset.theme = t), theme);

export default async function ({ page, url, home, control, until, errors }) {
  await page.setViewportSize({ width: 800, height: 600 });
  await page.goto(url);
  await until('the saved tabs', async () => (await tabs(page)).length === 11);

  // Header: every item shows whole and clear of the buttons, or not at all.
  const header = page.getByTestId('header-status');
  await until(
    'the saved status in the header',
    async () => (await header.locator('[data-item="projectDir"]').count()) === 1,
  );
  const buttons = await page
    .getByTitle('Search sessions (⌘F)')
    .evaluate((e) => e.parentElement.getBoundingClientRect().left);
  let shownItems = 0;
  for (const item of await header.locator('[data-item]').all()) {
    const s = await seen(item);
    const name = await item.getAttribute('data-item');
    if (s.shown === 0) continue;
    assert.ok(s.shown > 0.99, `header item ${name} is cut (${Math.round(s.shown * 100)}% shown)`);
    assert.ok(s.box.right <= buttons, `header item ${name} runs under the buttons (${s.box.right} > ${buttons})`);
    shownItems++;
  }
  assert.ok(shownItems >= 2, `only ${shownItems} header items show`);

  // The full title of the top session row, above the list.
  const row = page.locator('[data-section="sessions"] [data-session-id]').first();
  await row.waitFor();
  await row.hover();
  const tip = page.getByRole('tooltip');
  await tip.waitFor();
  assert.match(await tip.innerText(), /^Session 0: a long first prompt/);
  await fullyShown(tip, 'the title box of the top session');
  await page.mouse.move(400, 300);

  // A folder opened from the menu becomes the last tab: it and "+" come into view.
  const strip = (i) => page.locator(`[data-tab-id="${i}"]`);
  await fullyShown(strip(id(0)), 'the active first tab');
  await control('script', { service: 'dialog.open', answers: [{ value: join(home, 'project-last') }] });
  await control('menu', { id: 'open_folder' });
  const last = await until('the new tab, active', async () => {
    const t = await tabs(page);
    return t.length === 12 && t[11].active && t[11].title === 'project-last' ? t[11].id : null;
  });
  await until('the new tab in view', async () => (await seen(strip(last))).shown > 0.99);
  await fullyShown(page.getByRole('button', { name: 'New Tab' }), 'the new-tab button');
  // Back to the first tab (the menu's next tab wraps around): the strip follows.
  await control('menu', { id: 'next_tab' });
  await until('the first tab active', async () => (await tabs(page))[0].active);
  await until('the first tab in view', async () => (await seen(strip(id(0)))).shown > 0.99);

  // The primary buttons in both themes: "Select New Folder" of the missing folder's tab and
  // "Open Folder" of an empty tab.
  await control('menu', { id: 'prev_tab' });
  await control('menu', { id: 'prev_tab' });
  await until('the missing folder', async () => (await tabs(page)).find((t) => t.id === GONE)?.active);
  // Hidden once the empty tab is active, its colours still apply.
  const select = page.locator('button', { hasText: 'Select New Folder' });
  await select.waitFor();
  await control('menu', { id: 'new_tab' });
  const open = page.getByRole('button', { name: 'Open Folder' });
  await open.waitFor();
  for (const theme of ['dark', 'light']) {
    await setTheme(page, theme);
    for (const [name, button] of [
      ['Open Folder', open],
      ['Select New Folder', select],
    ]) {
      const c = await contrast(button);
      assert.ok(
        c.ratio >= 4.5,
        `${name} in the ${theme} theme: ${c.color} on ${c.background} is ${c.ratio.toFixed(2)}:1`,
      );
    }
  }
  assert.deepEqual(errors, []);
}
