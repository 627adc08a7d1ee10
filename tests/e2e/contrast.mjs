import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

// Reads every control a screen shows, and the rest of its text, and reports each whose text falls
// under 4.5:1 against what is painted behind it. Controls: buttons, links, inputs, selects, text
// areas, labels, the ARIA roles that act like them, and anything else under a pointing-hand
// cursor. Their text is every text node and icon glyph inside them (a field's value, or its
// placeholder while empty), each in its own colour, against the background composited from its
// element up to the page (colour alpha and element opacity taken in). Disabled controls are left
// out, as the contrast rule exempts inactive ones; so are controls under an open overlay (they
// cannot be reached while it is open), ones no one can see (no box, hidden, or fully
// transparent) and the terminal's text (its colours are its programs'). A control shown only
// while its row is hovered is measured with the row hovered.

// In the page: measures the controls and the text, or, given a mark, only the control that
// carries it. Answers { found: [offender], hovered: [[mark of a hidden control, mark of its row]],
// read: how many text parts were measured }. With `focus`, measures instead what shows where the
// keyboard is: every control that Tab reaches is focused in turn (the keyboard having been used
// last, so it matches :focus-visible) and must show a focus indicator — an outline, a ring or a
// border that focus brings, on the control or on the box around it — reading at `limit` or
// more against what is painted behind it; the browser's own focus ring counts. Answers
// { found, read: how many controls were focused }.
function measure({ only, limit, focus }) {
  const CONTROLS =
    'button, a, [role=button], [role=link], [role=tab], [role=menuitem], [role=option], [role=switch], [role=checkbox], [role=radio], [role=combobox], input, select, textarea, summary, label';
  const canvas = document.createElement('canvas');
  canvas.width = canvas.height = 1;
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  const parsed = new Map();
  // Any CSS colour as [r, g, b, a] (0-255, 0-1): rgb() read directly, the rest (oklch, oklab,
  // color-mix results) through a canvas with the alpha taken off first.
  const parse = (text) => {
    if (parsed.has(text)) return parsed.get(text);
    let out;
    const m = text.match(/^rgba?\(([^)]*)\)$/);
    if (m) {
      const n = m[1]
        .split(/[\s,/]+/)
        .filter(Boolean)
        .map(Number);
      out = [n[0], n[1], n[2], n.length > 3 ? n[3] : 1];
    } else {
      const am = text.match(/\/\s*([\d.]+)(%?)\s*\)$/);
      const a = am ? Number(am[1]) / (am[2] ? 100 : 1) : 1;
      ctx.clearRect(0, 0, 1, 1);
      ctx.fillStyle = '#000';
      ctx.fillStyle = text.replace(/\/\s*[\d.]+%?\s*\)$/, ')');
      ctx.fillRect(0, 0, 1, 1);
      const d = ctx.getImageData(0, 0, 1, 1).data;
      out = [d[0], d[1], d[2], a];
    }
    parsed.set(text, out);
    return out;
  };
  const over = (top, bottom) => {
    const a = top[3] + bottom[3] * (1 - top[3]);
    if (a === 0) return [0, 0, 0, 0];
    const ch = (i) => (top[i] * top[3] + bottom[i] * bottom[3] * (1 - top[3])) / a;
    return [ch(0), ch(1), ch(2), a];
  };
  const lum = (c) => {
    const f = (v) => ((v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
    return 0.2126 * f(c[0]) + 0.7152 * f(c[1]) + 0.0722 * f(c[2]);
  };
  const hex = (c) =>
    '#' +
    c
      .slice(0, 3)
      .map((v) => Math.round(v).toString(16).padStart(2, '0'))
      .join('');
  // Behind the page is the window's own colour, the theme's base.
  const canvasColour = parse(
    getComputedStyle(document.documentElement).getPropertyValue('--color-base').trim() || '#1a1a1a',
  );
  canvasColour[3] = 1;

  // The text colour and the background where an element's text is drawn, as painted, and how
  // much of the text shows at all.
  const painted = (el, colour) => {
    let fg = parse(colour);
    let bg = [0, 0, 0, 0];
    for (let e = el; e; e = e.parentElement) {
      const cs = getComputedStyle(e);
      const b = parse(cs.backgroundColor);
      fg = over(fg, b);
      bg = over(bg, b);
      const o = Number(cs.opacity);
      if (o < 1) {
        fg = [fg[0], fg[1], fg[2], fg[3] * o];
        bg = [bg[0], bg[1], bg[2], bg[3] * o];
      }
    }
    const shown = fg[3];
    fg = over(fg, canvasColour);
    bg = over(bg, canvasColour);
    const [hi, lo] = [lum(fg), lum(bg)].sort((x, y) => y - x);
    return { fg: hex(fg), bg: hex(bg), ratio: (hi + 0.05) / (lo + 0.05), shown };
  };
  const boxed = (el) => {
    if (el.getClientRects().length === 0) return false;
    const r = el.getBoundingClientRect();
    return r.width > 0 && r.height > 0 && getComputedStyle(el).visibility !== 'hidden';
  };
  const opacity = (el) => {
    let o = 1;
    for (let e = el; e; e = e.parentElement) o *= Number(getComputedStyle(e).opacity);
    return o;
  };
  const disabled = (el) => el.matches(':disabled') || el.closest('[aria-disabled="true"], fieldset:disabled') !== null;
  // Under an overlay: what is hit at the control's middle lies in a fixed layer that does not
  // hold the control.
  const covered = (el) => {
    const r = el.getBoundingClientRect();
    const x = Math.min(Math.max(r.left + r.width / 2, 0), innerWidth - 1);
    const y = Math.min(Math.max(r.top + r.height / 2, 0), innerHeight - 1);
    const hit = document.elementFromPoint(x, y);
    if (!hit || el.contains(hit) || hit.contains(el)) return false;
    for (let e = hit; e; e = e.parentElement) {
      if (getComputedStyle(e).position === 'fixed') return !e.contains(el);
    }
    return false;
  };
  const label = (el) => {
    const t =
      el.getAttribute('aria-label') ||
      el.getAttribute('title') ||
      el.getAttribute('placeholder') ||
      el.textContent ||
      el.value ||
      '';
    const where = el.closest('[data-testid], [data-section], [data-view], [role=dialog]');
    const at = where
      ? ` in ${where.getAttribute('data-testid') ?? (where.getAttribute('data-section') && `section ${where.getAttribute('data-section')}`) ?? (where.getAttribute('data-view') && `view ${where.getAttribute('data-view')}`) ?? `dialog "${where.getAttribute('aria-label')}"`}`
      : '';
    return `<${el.tagName.toLowerCase()}${el.getAttribute('role') ? ` role=${el.getAttribute('role')}` : ''}> "${t.trim().replace(/\s+/g, ' ').slice(0, 50)}"${at}`;
  };
  // The parts of a control that carry text: its field's own text (and placeholder while empty),
  // else every element holding a text node or an icon glyph.
  const textParts = (el) => {
    const tag = el.tagName;
    if (tag === 'INPUT' && ['checkbox', 'radio', 'range', 'color', 'hidden', 'file'].includes(el.type)) return [];
    if (tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT') {
      const parts = [];
      if (tag === 'SELECT' || el.value !== '')
        parts.push({
          el,
          colour: getComputedStyle(el).color,
          text: tag === 'SELECT' ? (el.selectedOptions[0]?.text ?? '') : el.value,
        });
      else if (el.placeholder)
        parts.push({
          el,
          colour: getComputedStyle(el, '::placeholder').color,
          text: `placeholder "${el.placeholder}"`,
        });
      return parts;
    }
    const parts = new Map();
    const walk = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    for (let n = walk.nextNode(); n; n = walk.nextNode()) {
      if (n.textContent.trim() && n.parentElement && !parts.has(n.parentElement))
        parts.set(n.parentElement, n.textContent.trim());
    }
    for (const g of [el, ...el.querySelectorAll('.codicon')]) {
      if (g.classList.contains('codicon') && !parts.has(g))
        parts.set(
          g,
          `icon ${[...g.classList].find((c) => c.startsWith('codicon-') && c !== 'codicon-modifier-spin') ?? ''}`,
        );
    }
    return [...parts]
      .filter(([p]) => boxed(p))
      .map(([p, text]) => ({ el: p, colour: getComputedStyle(p).color, text }));
  };

  if (focus) {
    const TABBABLE = 'a[href], button, input, select, textarea, summary, [tabindex], [contenteditable="true"]';
    const reachable = [...document.querySelectorAll(TABBABLE)].filter(
      (el) =>
        el.tabIndex >= 0 &&
        !disabled(el) &&
        !(el.tagName === 'INPUT' && el.type === 'hidden') &&
        !el.closest('.xterm, [inert]') &&
        boxed(el) &&
        !covered(el),
    );
    // What focus brings is told from how each box looks without it.
    document.activeElement?.blur?.();
    const LOOKS = ['outlineStyle', 'outlineWidth', 'outlineColor', 'boxShadow', 'borderTopColor', 'borderBottomColor'];
    const boxes = (el) => [el, el.parentElement, el.parentElement?.parentElement].filter(Boolean);
    const looks = (e) => {
      const cs = getComputedStyle(e);
      return Object.fromEntries(LOOKS.map((k) => [k, cs[k]]));
    };
    const plain = reachable.map((el) => boxes(el).map(looks));
    const behind = (e) => painted(e.parentElement ?? e, 'transparent').bg;
    const against = (colour, e) => {
      const c = over(parse(colour), parse(behind(e)));
      const [hi, lo] = [lum(c), lum(parse(behind(e)))].sort((x, y) => y - x);
      return (hi + 0.05) / (lo + 0.05);
    };
    const found = [];
    let read = 0;
    reachable.forEach((el, i) => {
      el.focus({ preventScroll: true });
      if (document.activeElement !== el) return;
      read += 1;
      if (!el.matches(':focus-visible')) return found.push(`${label(el)}: focused by script, not as from the keyboard`);
      if (opacity(el) < 0.02) return found.push(`${label(el)}: not shown while it has the focus`);
      const seen = [];
      boxes(el).forEach((e, j) => {
        const now = looks(e);
        const was = plain[i][j];
        if (now.outlineStyle !== 'none' && parseFloat(now.outlineWidth) > 0) {
          if (now.outlineStyle === 'auto') seen.push(Infinity);
          else seen.push(against(now.outlineColor, e));
        }
        if (now.boxShadow !== was.boxShadow && now.boxShadow !== 'none') {
          const colour = now.boxShadow.match(/(rgba?|oklch|oklab|color)\([^)]*\)/)?.[0];
          if (colour) seen.push(against(colour, e));
        }
        for (const side of ['borderTopColor', 'borderBottomColor']) {
          if (now[side] !== was[side])
            seen.push(Math.min(against(now[side], e), against(now[side], e.firstElementChild ?? e)));
        }
      });
      const best = Math.max(0, ...seen);
      if (seen.length === 0) found.push(`${label(el)}: no focus indicator`);
      else if (best < limit) found.push(`${label(el)}: focus indicator reads ${best.toFixed(2)}:1`);
    });
    document.activeElement?.blur?.();
    return { found: [...new Set(found)], read };
  }

  let controls;
  if (only) controls = [...document.querySelectorAll(`[data-contrast-mark="${only}"]`)];
  else {
    const set = new Set(document.querySelectorAll(CONTROLS));
    // Link-like: the outermost element of a pointing-hand area.
    for (const e of document.body.querySelectorAll('*')) {
      if (
        getComputedStyle(e).cursor === 'pointer' &&
        (!e.parentElement || getComputedStyle(e.parentElement).cursor !== 'pointer')
      )
        set.add(e);
    }
    controls = [...set];
  }
  const found = [];
  const hovered = [];
  const read = new Set();
  let marks = 0;
  for (const el of controls) {
    if (disabled(el)) continue;
    if (!boxed(el) || opacity(el) < 0.02) {
      // Not shown until its row is hovered: measured again with the row hovered.
      const row = el.parentElement?.closest('.group');
      if (!only && row && boxed(row) && !covered(row) && !el.dataset.contrastMark) {
        el.dataset.contrastMark = String(++marks);
        row.dataset.contrastRow ??= String(marks);
        hovered.push([el.dataset.contrastMark, row.dataset.contrastRow]);
      }
      continue;
    }
    if (covered(el)) continue;
    for (const part of textParts(el)) {
      read.add(part.el);
      const p = painted(part.el, part.colour);
      if (p.shown >= 0.02 && p.ratio < limit)
        found.push(`${label(el)}: ${part.text.slice(0, 40)} ${p.fg} on ${p.bg} is ${p.ratio.toFixed(2)}:1`);
    }
  }
  // The rest of the text on screen, outside the terminal.
  if (!only) {
    const walk = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let n = walk.nextNode(); n; n = walk.nextNode()) {
      const el = n.parentElement;
      if (!el || read.has(el) || !n.textContent.trim() || el.closest('.xterm, script, style, [data-contrast-skip]'))
        continue;
      read.add(el);
      if (!boxed(el) || covered(el) || el.closest(':disabled, [aria-disabled="true"]')) continue;
      const p = painted(el, getComputedStyle(el).color);
      if (p.shown >= 0.02 && p.ratio < limit)
        found.push(
          `text "${n.textContent.trim().replace(/\s+/g, ' ').slice(0, 40)}"${label(el).replace(/^[^"]*"[^"]*"/, '')}: ${p.fg} on ${p.bg} is ${p.ratio.toFixed(2)}:1`,
        );
    }
  }
  return { found: [...new Set(found)], hovered, read: read.size };
}

const NO_MOTION = '*, *::before, *::after { transition: none !important; animation: none !important; }';

// Gathers offenders across screens; `check(screen)` reads what the page shows now, in the theme
// it shows, and `assertNone(assert)` fails listing every offender found.
export function contrastAudit(page, { limit = 4.5 } = {}) {
  const found = [];
  let checks = 0;
  return {
    async check(screen) {
      const style = await page.addStyleTag({ content: NO_MOTION });
      try {
        const theme = await page.evaluate(() => document.documentElement.dataset.theme ?? 'dark');
        const first = await page.evaluate(measure, { limit });
        // A screen where nothing could be read is a walk that went wrong, not a clean screen.
        const mine = first.read > 0 ? [...first.found] : ['no control or text could be read'];
        for (const [mark, row] of first.hovered) {
          await page.locator(`[data-contrast-row="${row}"]`).hover();
          mine.push(...(await page.evaluate(measure, { only: mark, limit })).found.map((f) => `${f} (row hovered)`));
        }
        await page.evaluate(() => {
          for (const e of document.querySelectorAll('[data-contrast-mark], [data-contrast-row]')) {
            delete e.dataset.contrastMark;
            delete e.dataset.contrastRow;
          }
        });
        if (first.hovered.length) await page.mouse.move(0, 0);
        checks += 1;
        found.push(...[...new Set(mine)].map((f) => `${screen} (${theme}): ${f}`));
      } finally {
        await style.evaluate((s) => s.remove());
      }
    },
    // Every control Tab reaches on the screen shows where the focus is, at 3:1 or more.
    async focusRings(screen) {
      const style = await page.addStyleTag({ content: NO_MOTION });
      try {
        const theme = await page.evaluate(() => document.documentElement.dataset.theme ?? 'dark');
        // The keyboard used last: what is focused next matches :focus-visible as after a Tab.
        await page.keyboard.press('Shift');
        const r = await page.evaluate(measure, { limit: 3, focus: true });
        checks += 1;
        const mine = r.read > 0 ? r.found : ['no control could be focused'];
        found.push(...mine.map((f) => `${screen} (${theme}, focus): ${f}`));
      } finally {
        await style.evaluate((s) => s.remove());
      }
    },
    assertNone(assert) {
      assert.ok(checks > 0, 'no screen was checked');
      assert.equal(
        found.length,
        0,
        `${found.length} controls and texts read under ${limit}:1 (focus indicators under 3:1):\n  ${found.join('\n  ')}`,
      );
    },
  };
}

// Runs `walk(theme)` on the page in the dark and then the light theme, each chosen as the user
// does, in the settings file the page starts from (the page then draws everything, its own
// inline colours too, in that theme). Between the two the host restarts on the same HOME, and
// the settings are put back as they were before the first walk: the second walk starts from the
// same tabs and settings, and from the other files as the first left them, so a walk undoes what
// it changes there.
export async function inBothThemes({ page, url, home, restart, until }, walk) {
  const file = join(home, '.marnel', 'config.powershell.json');
  const settings = JSON.parse(readFileSync(file, 'utf8'));
  for (const theme of ['dark', 'light']) {
    if (theme !== 'dark') {
      // No page is left to write the settings while they change.
      await page.goto('about:blank');
      url = await restart();
    }
    writeFileSync(file, JSON.stringify({ ...settings, theme }, null, 2));
    await page.goto(url);
    await until(`the page in the ${theme} theme`, () =>
      page.evaluate(
        (t) => document.documentElement.dataset.theme === t && !!document.querySelector('[data-testid="tab-bar"]'),
        theme,
      ),
    );
    await walk(theme);
  }
}
