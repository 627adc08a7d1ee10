// @vitest-environment jsdom
// A removal's confirmation names whom the item belongs to on its first line: the project for a
// project's skill or MCP server, the scope for the user's own (a global skill, a user-scope MCP
// server), in the side panel's sections and in both browsers alike.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import type { ReactElement } from 'react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { createPlatformAdapter, setPlatformAdapter } from '../../platform/adapter';
import { FakeBridge, flush } from '../../testing/fakeBridge';
import { loaded, makeTab, resetStore, stubMatchMedia } from '../testing/viewStore';
import { SkillsBrowser } from './browsers/SkillsBrowser';
import { McpBrowser } from './mcp/McpBrowser';
import { McpSection, SkillsSection } from './sections/ListSections';

const skills = [
  {
    name: 'mine',
    description: '',
    scope: 'global',
    path: '/h/.claude/skills/mine',
    installed: true,
    repository: null,
    rating: null,
    downloads: null,
  },
  {
    name: 'team',
    description: '',
    scope: 'project',
    path: '/work/alpha/.claude/skills/team',
    installed: true,
    repository: null,
    rating: null,
    downloads: null,
  },
];
const servers = [
  { name: 'mine', status: 'connected', scope: 'user', config: {} },
  { name: 'team', status: 'connected', scope: 'project', config: {} },
];

beforeEach(() => {
  stubMatchMedia();
  const bridge = new FakeBridge()
    .on('get_skills', () => skills)
    .on('get_mcp_servers', () => servers)
    .on('fetch_quorvel', () => [])
    .on('fetch_mcp_registry', () => []);
  setPlatformAdapter(createPlatformAdapter(bridge, { shellInForce: () => null }));
  resetStore({
    tabs: [makeTab({ projectPath: '/work/alpha', title: 'alpha' })],
    activeTabId: 'tab-1',
    expandedSections: new Set(['skills', 'mcp']),
    sectionLoads: loaded('skills', 'mcp'),
    skills,
    mcpServers: servers,
  });
});
afterEach(cleanup);

// The first line of the confirmation asked for the row of `name`.
async function firstLine(view: ReactElement, name: string) {
  render(view);
  await act(() => flush());
  const row = screen.getAllByText(name).map((e) => e.closest('li')!)[0];
  fireEvent.click(row.querySelector('button[aria-label^="Remove"]')!);
  const dialog = screen.getByRole('dialog');
  const line = dialog.querySelector('[data-dialog-project], [data-dialog-scope]')!;
  return {
    text: line.textContent,
    title: line.getAttribute('title'),
    project: line.getAttribute('data-dialog-project'),
  };
}

const GLOBAL_SKILL = { text: 'Global (~/.claude/skills/)', title: '/h/.claude/skills/mine' };
const USER_SERVER = { text: 'User (~/.claude.json)', title: '~/.claude.json' };

describe.each<[string, () => ReactElement, { text: string; title: string }]>([
  ['the skills section', () => <SkillsSection />, GLOBAL_SKILL],
  ['the MCP section', () => <McpSection />, USER_SERVER],
  ['the skills browser', () => <SkillsBrowser />, GLOBAL_SKILL],
  ['the MCP browser', () => <McpBrowser />, USER_SERVER],
])('%s', (_name, view, own) => {
  it("names the scope of the user's own item, not the active project", async () => {
    expect(await firstLine(view(), 'mine')).toEqual({ ...own, project: null });
  });

  it("names the project for the project's item", async () => {
    expect(await firstLine(view(), 'team')).toEqual({ text: 'alpha', title: '/work/alpha', project: '/work/alpha' });
  });
});
