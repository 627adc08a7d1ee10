// Component tests: the page's store reset to its first state, tabs built from a few fields, and
// store actions swapped for recorders.
import { fireEvent } from '@testing-library/react';
import { vi } from 'vitest';
import { handleWindowKeyDown } from '../../shortcuts/commands';
import { initialFields, useAppStore, type AppState } from '../../store/appStore';
import type { Tab } from '../../store/types';

const pristine = useAppStore.getState();

// The lists a test gives belong to the active tab's project, unless it says otherwise.
export function resetStore(fields: Partial<AppState> = {}): void {
  const state = { ...pristine, ...initialFields(), ...fields };
  const active = state.tabs.find((t) => t.id === state.activeTabId);
  if (!('dataProject' in fields)) state.dataProject = active?.projectPath || null;
  useAppStore.setState(state, true);
}

// The `sectionLoads` of sections whose data has loaded.
export function loaded(...ids: string[]): AppState['sectionLoads'] {
  return Object.fromEntries(ids.map((id) => [id, { loaded: true, error: null }]));
}

export function makeTab(over: Partial<Tab> = {}): Tab {
  const id = over.id ?? 'tab-1';
  return {
    id,
    title: 'proj',
    projectPath: '/work/proj',
    pathExists: true,
    sessionId: null,
    contextUsage: 0,
    lastMessage: '',
    status: 'idle',
    splits: [{ id: `${id}-main`, isMain: true, size: 100 }],
    splitLayout: 'horizontal',
    activeSplitId: null,
    hasNotification: false,
    needsRestart: false,
    ...over,
  };
}

// Replaces the named actions with mocks (answering undefined, or a resolved promise).
export function stubActions<K extends keyof AppState>(...names: K[]): Record<K, ReturnType<typeof vi.fn>> {
  const mocks = {} as Record<K, ReturnType<typeof vi.fn>>;
  for (const n of names) mocks[n] = vi.fn(async () => undefined);
  useAppStore.setState(mocks as unknown as Partial<AppState>);
  return mocks;
}

export function stubMatchMedia(): void {
  window.matchMedia = ((q: string) => ({
    matches: false,
    media: q,
    addEventListener() {},
    removeEventListener() {},
    addListener() {},
    removeListener() {},
  })) as never;
}

// The app root's window-wide key handler, installed until the returned function is called, and
// Escape pressed where the keyboard focus is (the body when nothing has it), as in the browser.
export function installWindowKeys(): () => void {
  const onKey = (e: KeyboardEvent) => void handleWindowKeyDown(e);
  window.addEventListener('keydown', onKey);
  return () => window.removeEventListener('keydown', onKey);
}

export function pressEscape(): void {
  fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' });
}
