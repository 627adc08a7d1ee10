import { describe, expect, it } from 'vitest';
import {
  headerItemLabel,
  parsePort,
  quickAccessPreview,
  quickAccessUrl,
  scrollbackLabel,
  toggleHeaderItem,
  tokenPreview,
} from './settingsText';

describe('port field', () => {
  it.each([
    ['8080', 8080],
    ['', 0],
    ['abc', 0],
    ['0', 0],
    ['65535', 65535],
    ['65536', 0],
    ['-1', 0],
    ['3000.7', 3000],
  ])('%j is stored as %i', (text, want) => expect(parsePort(text)).toBe(want));
});

describe('access labels', () => {
  const url = 'http://127.0.0.1:4321';
  it.each([
    ['0123456789abcdef0123456789abcdef', '01234567...cdef', 'http://127.0.0.1:4321?token=0123...'],
    ['short', 'short...hort', 'http://127.0.0.1:4321?token=shor...'],
  ])('token %j shows as %j, the quick address as %j', (token, shown, quick) => {
    expect(tokenPreview(token)).toBe(shown);
    expect(quickAccessPreview(url, token)).toBe(quick);
    expect(quickAccessUrl(url, token)).toBe(`${url}?token=${token}`);
  });
  it.each([
    [1000, 'Scrollback Lines: 1,000'],
    [10000, 'Scrollback Lines: 10,000'],
    [500, 'Scrollback Lines: 500'],
  ])('scrollback %i: %j', (n, want) => expect(scrollbackLabel(n, 'en-US')).toBe(want));
});

describe('header items', () => {
  it.each([
    ['untick keeps the rest in order', ['model', 'context', 'cost'], 'context', false, ['model', 'cost']],
    ['tick sorts by the table', ['model', 'context'], 'cost', true, ['context', 'cost', 'model']],
    ['unknown ids go last', ['custom', 'lines'], 'context', true, ['context', 'lines', 'custom']],
    ['tick of a ticked item changes nothing', ['model'], 'model', true, ['model']],
  ])('%s', (_n, items, id, on, want) =>
    expect(toggleHeaderItem(items as string[], id as string, on as boolean)).toEqual(want),
  );
  it.each([
    ['context', 'Context %'],
    ['lines', 'Lines +/-'],
    ['mystery', 'mystery'],
  ])('label of %j is %j', (id, want) => expect(headerItemLabel(id)).toBe(want));
});
