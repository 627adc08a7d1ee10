// Data slice: the side panel's lists for the active tab's project, and the MCP registry and
// skills catalogue browsers.
import { errorText } from '../../lib/errors';
import type { MCPRegistryServer } from '../../platform/types';
import { activeProject, activeTab, logFailure, type Ctx } from '../context';
import { mcpConfigFromRegistry, mcpInstallName } from '../mcp';
import { loadSection } from '../sectionLoad';
import type { InstallResult, StoreFields } from '../types';

export interface DataActions {
  loadDirectories(): Promise<void>;
  addDirectory(): Promise<void>;
  removeDirectory(path: string): Promise<void>;
  loadMCPServers(): Promise<void>;
  fetchMCPRegistry(search?: string | null): Promise<void>;
  // `project`, in these three: the project a dialog was opened for (the active one without).
  installMCPServer(
    server: MCPRegistryServer,
    env: Record<string, string>,
    scope: string,
    project?: string | null,
  ): Promise<InstallResult>;
  // The two removals reject when the removal fails (logged; the list stays), for the view to
  // show; a list that fails to load afterwards is its section's error.
  uninstallMCPServer(name: string, project?: string | null): Promise<void>;
  loadAgents(): Promise<void>;
  loadSkills(): Promise<void>;
  loadAvailableSkills(): Promise<void>;
  fetchQuorvel(force?: boolean): Promise<void>;
  searchQuorvel(text: string): Promise<void>;
  clearQuorvelSearch(): void;
  installSkillFromQuorvel(
    source: string,
    skillId: string,
    scope: string,
    project?: string | null,
  ): Promise<InstallResult>;
  uninstallSkillByPath(path: string): Promise<void>;
  loadPlugins(): Promise<void>;
  loadHooks(): Promise<void>;
  loadPermissions(): Promise<void>;
  // Every side-panel list at once; waits for all. A list that fails to load is that section's
  // error (in `sectionLoads`, and logged); the others, and the caller, go on.
  reloadAllData(): Promise<void>;
}

export function dataSlice(ctx: Ctx): DataActions {
  const { set, get } = ctx;

  // A load of one section's list, its outcome in `sectionLoads`; `marks` also names it in
  // `loadingSection` while it runs. A failure keeps the old list and reaches the caller.
  function loader<K extends keyof StoreFields>(
    field: K,
    fetch: (project: string | null) => Promise<StoreFields[K]>,
    section: string,
    marks = true,
  ) {
    return async () => {
      if (marks) set({ loadingSection: section });
      try {
        await loadSection(
          ctx,
          section,
          () => fetch(activeProject(ctx)),
          (value) => ({ [field]: value }) as Partial<StoreFields>,
        );
      } finally {
        if (marks) set({ loadingSection: null });
      }
    };
  }
  const a = () => ctx.adapter();
  let registryGen = 0;
  const projectOr = (project: string | null | undefined) => (project === undefined ? activeProject(ctx) : project);

  return {
    loadDirectories: loader('directories', (p) => a().getDirectories(p), 'dirs'),
    addDirectory: async () => {
      const project = activeProject(ctx);
      if (!project) return;
      const path = await a().selectDirectory();
      if (!path) return;
      await a().addDirectory(project, path);
      await get().loadDirectories();
      const tab = activeTab(ctx);
      if (tab) await get().restartPtyWithSession(tab.id);
    },
    removeDirectory: async (path) => {
      const project = activeProject(ctx);
      if (!project) return;
      await a().removeDirectory(project, path);
      set((s) => ({ directories: s.directories.filter((d) => d.path !== path) }));
    },
    loadMCPServers: loader('mcpServers', (p) => a().getMCPServers(p), 'mcp'),
    fetchMCPRegistry: async (search) => {
      // Only the newest fetch's answer is shown: a search still on its way when the text
      // changed again (or was cleared) is for a text no longer in the field.
      const gen = ++registryGen;
      if (!search && get().mcpRegistryFetched) {
        // The plain list is what the store holds: an error of a failed search no longer applies.
        set({ mcpRegistryLoading: false, mcpRegistryError: null });
        return;
      }
      set({ mcpRegistryLoading: true });
      try {
        const data = await a().fetchMCPRegistry(search || null);
        if (gen === registryGen) set({ mcpRegistryData: data, mcpRegistryFetched: !search, mcpRegistryError: null });
      } catch (e) {
        console.error('[fetchMCPRegistry] Failed:', e);
        if (gen === registryGen) set({ mcpRegistryError: errorText(e) });
      } finally {
        if (gen === registryGen) set({ mcpRegistryLoading: false });
      }
    },
    installMCPServer: async (server, env, scope, project) => {
      const config = mcpConfigFromRegistry(server, env);
      if (!config)
        return { success: false, message: 'Server type not supported (Docker/OCI packages are not supported)' };
      const name = mcpInstallName(server.name);
      try {
        await a().installMCPServer(name, config, scope, scope === 'project' ? projectOr(project) : null);
      } catch (e) {
        console.error('[installMCPServer] Failed:', e);
        return { success: false, message: errorText(e) };
      }
      // The server is installed: a list that fails to load again is the MCP section's error,
      // not a failed install.
      await get()
        .loadMCPServers()
        .catch((e: unknown) => console.error('[loadMCPServers] Failed:', e));
      return { success: true, message: `Successfully installed ${name}` };
    },
    uninstallMCPServer: async (name, project) => {
      try {
        await a().uninstallMCPServer(name, projectOr(project));
      } catch (e) {
        console.error('[uninstallMCPServer] Failed:', e);
        throw e;
      }
      await get().loadMCPServers().catch(logFailure('[loadMCPServers] Failed:'));
    },
    loadAgents: loader('agents', (p) => a().getAgents(p), 'agents'),
    loadSkills: loader('skills', (p) => a().getSkills(p), 'skills'),
    loadAvailableSkills: loader('availableSkills', () => a().getAvailableSkills(), 'available-skills', false),
    fetchQuorvel: async (force = false) => {
      if (get().quorvelFetched && !force) return;
      set({ quorvelLoading: true });
      try {
        set({ quorvelData: await a().fetchQuorvel('all'), quorvelError: null });
      } catch (e) {
        console.error('[fetchQuorvel] Failed:', e);
        set({ quorvelError: errorText(e) });
      } finally {
        set({ quorvelFetched: true, quorvelLoading: false });
      }
    },
    searchQuorvel: async (text) => {
      if ([...text].length < 2) {
        set({ quorvelSearchResults: [], quorvelSearchQuery: text, quorvelSearchError: null });
        return;
      }
      set({ quorvelSearching: true, quorvelSearchQuery: text });
      try {
        const hits = await a().searchQuorvel(text);
        // A slower answer to an older query never replaces the newer one's.
        if (get().quorvelSearchQuery === text) set({ quorvelSearchResults: hits, quorvelSearchError: null });
      } catch (e) {
        console.error('[searchQuorvel] Failed:', e);
        if (get().quorvelSearchQuery === text) set({ quorvelSearchResults: [], quorvelSearchError: errorText(e) });
      } finally {
        if (get().quorvelSearchQuery === text) set({ quorvelSearching: false });
      }
    },
    clearQuorvelSearch: () =>
      set({ quorvelSearchResults: [], quorvelSearchQuery: '', quorvelSearchError: null, quorvelSearching: false }),
    installSkillFromQuorvel: async (source, skillId, scope, project) => {
      try {
        await a().installSkillFromQuorvel(source, skillId, scope, projectOr(project));
        await get().loadSkills();
        return { success: true, message: `Successfully installed ${skillId}` };
      } catch (e) {
        console.error('[installSkillFromQuorvel] Failed:', e);
        return { success: false, message: errorText(e) };
      }
    },
    uninstallSkillByPath: async (path) => {
      try {
        await a().uninstallSkillByPath(path);
      } catch (e) {
        console.error('[uninstallSkillByPath] Failed:', e);
        throw e;
      }
      await get().loadSkills().catch(logFailure('[loadSkills] Failed:'));
    },
    loadPlugins: loader('plugins', (p) => a().getPlugins(p), 'plugins'),
    loadHooks: loader('hooks', (p) => a().getHooks(p), 'hooks', false),
    loadPermissions: loader('permissions', (p) => a().getPermissions(p), 'permissions', false),
    reloadAllData: async () => {
      ctx.rt.reloadedFor = activeProject(ctx);
      const s = get();
      const loads: [string, Promise<void>][] = [
        ['sessions', s.loadSessions()],
        ['dirs', s.loadDirectories()],
        ['agents', s.loadAgents()],
        ['skills', s.loadSkills()],
        ['plugins', s.loadPlugins()],
        ['hooks', s.loadHooks()],
        ['permissions', s.loadPermissions()],
        ['mcp', s.loadMCPServers()],
        ['git', s.loadAllGitData()],
      ];
      const results = await Promise.allSettled(loads.map(([, p]) => p));
      results.forEach((r, i) => {
        if (r.status === 'rejected') console.error(`[reloadAllData] Failed to load ${loads[i][0]}:`, r.reason);
      });
    },
  };
}
