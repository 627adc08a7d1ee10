// Terminals without WebGL (as on many virtual machines and remote desktops): the emulator falls
// back to its DOM renderer, whose styles it writes into style elements of its own at run time.
// The content policy lets them apply: a coloured `ls` shows the theme's colours, a
// cursor-addressed full screen puts every word in its cell on a monospace grid without wrapping,
// the block cursor is drawn in the cursor colour, and scroll-back has its scroll bar.
import assert from 'node:assert/strict';
import { chmodSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { env, prepareHome, terminalIds } from '../ui_fixture.mjs';

export { env };
export const chromiumArgs = ['--disable-3d-apis'];
const TAB = '0a0a0a0a-0000-4000-8000-00000000000a';

export const prepare = ({ home }) => {
  prepareHome(home, {
    folders: ['proj/adir'],
    config: (h) => ({ savedTabs: [{ id: TAB, title: 'proj', projectPath: join(h, 'proj') }], activeTabId: TAB }),
  });
  writeFileSync(join(home, 'proj', 'run.sh'), '#!/bin/sh\n');
  chmodSync(join(home, 'proj', 'run.sh'), 0o755);
  mkdirSync(join(home, 'proj', 'adir'), { recursive: true });
};

// Dark terminal theme: blue, red, cursor, and the scroll bar's slider (#79797966).
const BLUE = 'rgb(36, 114, 200)';
const RED = 'rgb(205, 49, 49)';
const WHITE = 'rgb(255, 255, 255)';
const SLIDER = 'rgba(121, 121, 121, 0.4)';

export default async function ({ page, url, until, errors }) {
  await page.addInitScript(() => {
    window.__violations = [];
    document.addEventListener('securitypolicyviolation', (e) =>
      window.__violations.push(`${e.violatedDirective} ${e.blockedURI}`),
    );
  });
  await page.setViewportSize({ width: 1200, height: 800 });
  await page.goto(url);
  assert.equal(
    await page.evaluate(() => !!document.createElement('canvas').getContext('webgl2')),
    false,
    'WebGL is still there',
  );

  // A shell pane beside the agent.
  await page.getByTitle('Add terminal').first().click();
  const id = await until('the shell pane', async () => (await terminalIds(page)).find((i) => i.startsWith(`${TAB}-`)));
  const pane = page.locator(`[data-terminal-id="${id}"]`);
  await pane.click();
  const rows = pane.locator('.xterm-rows');
  await until('the DOM renderer and the shell prompt', async () =>
    /\$ ?$/.test((await rows.innerText().catch(() => '')).trimEnd()),
  );
  assert.equal(await pane.locator('.xterm-screen canvas').count(), 0, 'a canvas renderer is drawing');

  // Where the first `text` on the screen is drawn (the renderer merges cells of one style into
  // one span, blanks included), with its colour and its row.
  const cell = (text) =>
    rows.evaluate((root, t) => {
      const walk = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
      for (let n = walk.nextNode(); n; n = walk.nextNode()) {
        const at = n.data.indexOf(t);
        if (at < 0) continue;
        const range = document.createRange();
        range.setStart(n, at);
        range.setEnd(n, at + t.length);
        const r = range.getBoundingClientRect();
        const row = [...root.children].indexOf(n.parentElement.closest('.xterm-rows > div'));
        return {
          left: r.left,
          top: r.top,
          width: r.width,
          height: r.height,
          color: getComputedStyle(n.parentElement).color,
          row,
        };
      }
      return null;
    }, text);

  await page.keyboard.type("LS_COLORS='di=34:ex=31' ls --color=always");
  await page.keyboard.press('Enter');
  const dir = await until('the coloured listing', () => cell('adir'));
  const exe = await until('the coloured listing', () => cell('run.sh'));
  assert.equal(dir.color, BLUE, 'a folder is drawn in the theme blue');
  assert.equal(exe.color, RED, 'an executable is drawn in the theme red');

  // A full-screen program: the alternate screen, the cursor placed before each word; `read`
  // holds the screen until Enter.
  const fill = 'words that must not wrap '.repeat(20);
  await page.keyboard.type(
    `printf '\\e[?1049h\\e[H\\e[2JHELLO\\e[3;11Hiiiii\\e[4;11HWWWWW\\e[6;21HWORLD\\e[8;1H%s\\e[6;26H' "$(printf '%.*s' $(tput cols) '${fill}')"; read`,
  );
  await page.keyboard.press('Enter');
  // The command line holds the words too: wait for them on the alternate screen's rows, the
  // whole screen drawn (its output may reach the page in more than one piece).
  const rowText = (i) => rows.evaluate((root, k) => root.children[k]?.textContent ?? '', i);
  const [hello, world, thin, wide] = await until('the full screen', async () => {
    const [h, w, t, x] = [await cell('HELLO'), await cell('WORLD'), await cell('iiiii'), await cell('WWWWW')];
    const drawn = h?.row === 0 && w?.row === 5 && t && x && (await rowText(7)).startsWith('words that must not wrap');
    return drawn ? [h, w, t, x] : null;
  });
  const cw = (world.left - hello.left) / 20;
  const rh = (world.top - hello.top) / 5;
  assert.ok(cw > 4 && rh > 8, `cell ${cw} × ${rh}`);
  const near = (a, b, what) => assert.ok(Math.abs(a - b) <= 1, `${what}: ${a} against ${b}`);
  near(hello.width, 5 * cw, 'HELLO spans five cells');
  near(thin.width, wide.width, 'iiiii and WWWWW are as wide (a monospace font)');
  near(thin.left, hello.left + 10 * cw, 'iiiii starts in column 11');
  near(wide.top, hello.top + 3 * rh, 'WWWWW is on row 4');
  assert.deepEqual([hello.row, thin.row, wide.row, world.row], [0, 2, 3, 5]);
  assert.ok(world.height < 1.5 * rh, `WORLD wrapped (${world.height} px high, rows ${rh} px)`);
  // The full row of words is one line of text, not wrapped inside its row.
  const full = await rows.evaluate((root) => {
    const r = root.children[7].getBoundingClientRect();
    return { height: r.height, text: root.children[7].textContent };
  });
  assert.ok(full.text.startsWith('words that must not wrap'), full.text);
  near(full.height, rh, 'the full row stays one row high');

  // The block cursor sits after WORLD, in the cursor colour (it blinks, and it reaches its place
  // with the screen's last bytes: wait for it drawn on the row of WORLD).
  const cursor = await until('the cursor drawn on the row of WORLD', () =>
    pane.locator('.xterm-cursor').evaluate((c, top) => {
      const r = c.getBoundingClientRect();
      const bg = getComputedStyle(c).backgroundColor;
      return bg === 'rgb(255, 255, 255)' && Math.abs(r.top - top) <= 1 ? { left: r.left, top: r.top, bg } : null;
    }, world.top),
  );
  assert.equal(cursor.bg, WHITE);
  near(cursor.left, hello.left + 25 * cw, 'the cursor is in column 26');
  near(cursor.top, world.top, 'the cursor is on the row of WORLD');
  await page.keyboard.press('Enter');
  await page.keyboard.type("printf '\\e[?1049l'; seq 1 300");
  await page.keyboard.press('Enter');
  await until('the scroll-back', async () => (await rows.innerText()).includes('300'));

  // Scroll-back has its scroll bar, coloured as the theme says.
  const slider = await until('the scroll bar', () =>
    pane.evaluate((p) => {
      const s = p.querySelector('.xterm-scrollable-element > .scrollbar > .slider');
      return s ? getComputedStyle(s).backgroundColor : null;
    }),
  );
  assert.equal(slider, SLIDER);

  assert.deepEqual(await page.evaluate(() => window.__violations), [], 'content policy violations');
  assert.deepEqual(errors, []);
}
