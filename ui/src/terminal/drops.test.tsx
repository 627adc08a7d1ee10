// @vitest-environment jsdom
import { act, cleanup, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { dropTarget, listenFieldDrops, type DragDropPayload } from './drops';

afterEach(() => {
  cleanup();
  document.body.innerHTML = '';
});

describe('where a drop lands', () => {
  // A pane with its emulator and loading screen, and a dialog beside it with fields.
  const page = () => {
    document.body.innerHTML = `
      <div data-terminal-pane="tab-1">
        <div class="terminal-container"><div class="xterm"><canvas id="canvas"></canvas></div></div>
        <div id="loading">Starting Claude Code...</div>
      </div>
      <div id="backdrop"><div role="dialog" id="dialog">
        <button id="button">Commit</button>
        <textarea id="message" data-takes-drop></textarea>
        <input id="readonly" data-takes-drop readonly />
        <input id="off" data-takes-drop disabled />
        <input id="plain" />
      </div></div>`;
    return (id: string) => document.getElementById(id);
  };

  it.each([
    ['the emulator', 'canvas', 'pane'],
    ["the pane's loading screen", 'loading', 'pane'],
    ['the backdrop', 'backdrop', null],
    ['the dialog', 'dialog', null],
    ["a dialog's button", 'button', null],
    ['a field that takes drops', 'message', 'field'],
    ['a read-only field', 'readonly', null],
    ['a disabled field', 'off', null],
    ['a field that takes none', 'plain', null],
  ] as const)('on %s', (_what, id, want) => {
    const el = page()(id);
    const expected =
      want === 'pane' ? { kind: 'pane', id: 'tab-1' } : want === 'field' ? { kind: 'field', field: el } : null;
    expect(dropTarget(el)).toEqual(expected);
  });

  it('nowhere outside the page', () => {
    expect(dropTarget(null)).toBeNull();
  });
});

// A field as a view holds it: its text in the view's state, shown beside it.
function Field() {
  const [text, setText] = useState('Fix ');
  return (
    <div>
      <textarea data-takes-drop value={text} onChange={(e) => setText(e.target.value)} />
      <output>{text}</output>
    </div>
  );
}

describe('drops on fields', () => {
  const setup = () => {
    let drag: (p: DragDropPayload) => void = () => {};
    render(<Field />);
    const field = screen.getByRole('textbox') as HTMLTextAreaElement;
    let hit: Element | null = field;
    const stop = listenFieldDrops(
      (h) => {
        drag = h;
        return () => {};
      },
      () => hit,
    );
    const at = (el: Element | null) => {
      hit = el;
    };
    return { field, at, stop, drag: (p: DragDropPayload) => act(() => drag(p)) };
  };

  it('puts the paths in at the caret, as typing the view hears', () => {
    const { field, drag } = setup();
    field.setSelectionRange(4, 4);
    drag({ type: 'drop', paths: ['/p/a b.txt', '/p/c'], position: { x: 1, y: 1 } });
    expect(field.value).toBe('Fix /p/a b.txt /p/c');
    expect(screen.getByRole('status').textContent).toBe('Fix /p/a b.txt /p/c');
    expect(document.activeElement).toBe(field);
  });

  it('takes nothing from a drag that only passes, or a drop elsewhere', () => {
    const { field, at, drag } = setup();
    drag({ type: 'over', paths: ['/p/x'], position: { x: 1, y: 1 } });
    at(document.body);
    drag({ type: 'drop', paths: ['/p/y'], position: { x: 1, y: 1 } });
    expect(field.value).toBe('Fix ');
  });
});
