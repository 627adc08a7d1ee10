import { beforeEach, describe, expect, it } from 'vitest';
import { fakeBackend, storeOn, type FakeBackend } from '../testing/fakeBackend';
import { flush } from '../testing/fakeBridge';
import { registryEntry } from '../testing/mcpEntry';
import { makeTab } from '../components/testing/viewStore';
import { quietFakeTimersPerTest } from '../testing/quiet';
import type { AppStore } from './appStore';

quietFakeTimersPerTest();
let fb: FakeBackend;
let store: AppStore;
beforeEach(() => {
  fb = fakeBackend();
  store = storeOn(fb);
  store.setState({ tabs: [makeTab({ projectPath: '/work/proj' })], activeTabId: 'tab-1' });
});

// Answers of fetch_mcp_registry that the test hands out itself, in any order.
function heldRegistry() {
  const pending: { search: string | null; answer: (list: unknown[]) => void; fail: (e: string) => void }[] = [];
  fb.bridge.on(
    'fetch_mcp_registry',
    (a) => new Promise((answer, fail) => pending.push({ search: a.search, answer, fail })),
  );
  return pending;
}
const names = () => store.getState().mcpRegistryData.map((s) => s.name);

// The plain list fetched and answered: the store holds it.
async function withPlainList(pending: ReturnType<typeof heldRegistry>) {
  const listing = store.getState().fetchMCPRegistry(null);
  await flush();
  pending[0].answer([registryEntry({ name: 'plain' })]);
  await listing;
  expect(names()).toEqual(['plain']);
}

describe('registry fetches', () => {
  it('show only the newest answer: a search that comes back after the text changed is dropped', async () => {
    const pending = heldRegistry();
    const fetch = (t: string | null) => store.getState().fetchMCPRegistry(t);
    await withPlainList(pending);

    // "wea" is still on its way when "weat" is asked; "weat" answers first.
    const slow = fetch('wea');
    const fast = fetch('weat');
    await flush();
    pending[2].answer([registryEntry({ name: 'weat-hit' })]);
    await fast;
    pending[1].answer([registryEntry({ name: 'wea-hit' })]);
    await slow;
    expect(names()).toEqual(['weat-hit']);
    expect(store.getState().mcpRegistryLoading).toBe(false);
  });

  it('a search still on its way when the field is cleared does not replace the plain list', async () => {
    const pending = heldRegistry();
    await withPlainList(pending);
    const search = store.getState().fetchMCPRegistry('x');
    await flush();
    expect(store.getState().mcpRegistryLoading).toBe(true);
    await store.getState().fetchMCPRegistry(null); // the plain list is held: nothing is asked
    expect(store.getState().mcpRegistryLoading).toBe(false);
    pending[1].answer([registryEntry({ name: 'x-hit' })]);
    await search;
    expect(names()).toEqual(['plain']);
    expect(pending).toHaveLength(2);
  });

  it('the error of a failed search goes once the plain list is on show again', async () => {
    const pending = heldRegistry();
    await withPlainList(pending);
    const search = store.getState().fetchMCPRegistry('x');
    await flush();
    pending[1].fail('Failed to fetch MCP registry: timed out');
    await search;
    expect(store.getState().mcpRegistryError).toBe('Failed to fetch MCP registry: timed out');
    expect(names()).toEqual(['plain']);
    await store.getState().fetchMCPRegistry(null);
    expect(store.getState().mcpRegistryError).toBeNull();
  });
});

describe('installMCPServer', () => {
  const npm = registryEntry({ name: 'io.example/tool', packages: [{ registryType: 'npm', identifier: 'tool' }] });

  it('answers success once the server is written, even when the list then fails to load', async () => {
    fb.bridge
      .on('install_mcp_server', () => null)
      .on('get_mcp_servers', () => {
        throw 'Could not find home directory';
      });
    const result = await store.getState().installMCPServer(npm, {}, 'user');
    expect(result).toEqual({ success: true, message: 'Successfully installed tool' });
    expect(fb.bridge.callsOf('install_mcp_server').map((c) => [c.args.name, c.args.scope, c.args.projectPath])).toEqual(
      [['tool', 'user', null]],
    );
    expect(store.getState().sectionLoads.mcp).toEqual({ loaded: false, error: 'Could not find home directory' });
  });

  it("answers the back end's error when the write fails", async () => {
    fb.bridge.on('install_mcp_server', () => {
      throw "Invalid scope. Must be 'user' or 'project'";
    });
    const result = await store.getState().installMCPServer(npm, {}, 'project');
    expect(result).toEqual({ success: false, message: "Invalid scope. Must be 'user' or 'project'" });
    expect(fb.bridge.callsOf('install_mcp_server')[0].args.projectPath).toBe('/work/proj');
  });
});
