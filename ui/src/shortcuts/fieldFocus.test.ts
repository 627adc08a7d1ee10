// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import { reportFieldFocus } from './fieldFocus';

afterEach(() => {
  document.body.innerHTML = '';
});

describe('field focus reports', () => {
  it('says when the focus enters and leaves a text field; a terminal input is no field', () => {
    document.body.innerHTML = `
      <input id="name" /><select id="model"><option>a</option></select><button id="b">b</button>
      <div class="xterm"><textarea id="term" class="xterm-helper-textarea"></textarea></div>`;
    const sent: boolean[] = [];
    const stop = reportFieldFocus((e) => sent.push(e));
    const el = (id: string) => document.getElementById(id) as HTMLElement;
    el('name').focus();
    el('model').focus();
    el('term').focus();
    el('b').focus();
    el('name').focus();
    el('name').blur();
    expect(sent).toEqual([false, true, false, true, false]);
    stop();
    el('name').focus();
    expect(sent).toHaveLength(5);
  });

  it('a focused field taken out of the page (no focus event says so) counts as left', async () => {
    document.body.innerHTML = '<div><span><input id="name" /></span></div>';
    const sent: boolean[] = [];
    const stop = reportFieldFocus((e) => sent.push(e));
    document.getElementById('name')!.focus();
    document.querySelector('span')!.remove();
    await Promise.resolve();
    expect(sent).toEqual([false, true, false]);
    stop();
  });
});
