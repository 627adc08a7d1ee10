// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import { isTabKey, nextStop, tabStops } from './focusTrap';

afterEach(() => {
  document.body.innerHTML = '';
});

function box(html: string): HTMLElement {
  const el = document.createElement('div');
  el.innerHTML = html;
  document.body.appendChild(el);
  return el;
}
const ids = (els: (Element | null)[]) => els.map((e) => e?.id ?? null);

describe('the controls Tab stops at', () => {
  it.each([
    [
      'buttons, fields and links in document order',
      '<button id=a></button><input id=b><a id=c href="#">c</a>',
      ['a', 'b', 'c'],
    ],
    ['not a disabled one', '<button id=a disabled></button><input id=b disabled><textarea id=c></textarea>', ['c']],
    [
      'not one inside a disabled fieldset',
      '<fieldset disabled><button id=a></button></fieldset><select id=b></select>',
      ['b'],
    ],
    ['not one taken out of the order', '<button id=a tabindex="-1"></button><div id=b tabindex="0"></div>', ['b']],
    ['not a link without an address, nor a hidden field', '<a id=a>a</a><input id=b type=hidden><input id=c>', ['c']],
    [
      'not one that is not drawn',
      '<div style="display:none"><button id=a></button></div><button id=b style="visibility:hidden"></button><button id=c></button>',
      ['c'],
    ],
    ['not one in an inert part', '<div inert><button id=a></button></div><button id=b></button>', ['b']],
    [
      'one per group of radio buttons, its checked one',
      '<input type=radio name=t id=a><input type=radio name=t id=b checked><input type=radio name=t id=c><input id=d>',
      ['b', 'd'],
    ],
    [
      'the first radio button while none of the group is checked',
      '<input type=radio name=t id=a><input type=radio name=t id=b>',
      ['a'],
    ],
  ])('%s', (_name, html, want) => expect(ids(tabStops(box(html)))).toEqual(want));
});

describe('the next stop', () => {
  const html = '<button id=a></button><span id=text>text</span><input id=b><button id=c></button>';
  it.each<[string, string | null, boolean, string]>([
    ['Tab from the first', 'a', false, 'b'],
    ['Tab from the last goes round to the first', 'c', false, 'a'],
    ['Shift+Tab from the first goes round to the last', 'a', true, 'c'],
    ['Shift+Tab from the middle', 'b', true, 'a'],
    ['Tab from outside the box', 'outside', false, 'a'],
    ['Shift+Tab from outside the box', 'outside', true, 'c'],
    ['Tab from nothing', null, false, 'a'],
    ['Tab from the box itself', 'box', false, 'a'],
    ['Tab from text inside', 'text', false, 'b'],
    ['Shift+Tab from text inside', 'text', true, 'a'],
  ])('%s', (_name, from, back, want) => {
    const b = box(html);
    b.id = 'box';
    const outside = document.createElement('button');
    outside.id = 'outside';
    document.body.appendChild(outside);
    expect(nextStop(b, from === null ? null : document.getElementById(from), back)?.id).toBe(want);
  });

  it('is none in a box without controls', () => {
    expect(nextStop(box('<span>only text</span>'), null, false)).toBeNull();
  });
});

describe('the Tab key', () => {
  it.each([
    [{ key: 'Tab', code: 'Tab' }, true],
    // Shift+Tab in the desktop window's web view.
    [{ key: 'Unidentified', code: 'Tab' }, true],
    [{ key: 'Unidentified', code: 'KeyQ' }, false],
    [{ key: 't', code: 'KeyT' }, false],
    [{ key: 'Enter', code: 'Tab' }, false],
  ])('%j is Tab: %s', (e, want) => expect(isTabKey(e)).toBe(want));
});
