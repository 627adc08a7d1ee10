// The interface's one store: every field the views read and every action that changes them,
// built from the slices. `useAppStore` is the page's instance; tests make their own.
import { create } from 'zustand';
import { activitySlice, type ActivityActions } from './slices/activity';
import { teamSlice, type TeamActions } from './slices/teams';
import { defaultConfig, DEFAULT_EXPANDED_SECTIONS } from './config';
import { makeCtx } from './context';
import { followActiveProject } from './projectFollow';
import { commandSlice, type CommandActions } from './slices/commands';
import { configSlice, type ConfigActions } from './slices/configuration';
import { dataSlice, type DataActions } from './slices/data';
import { gitSlice, type GitActions } from './slices/git';
import { sessionSlice, type SessionActions } from './slices/sessions';
import { splitSlice, type SplitActions } from './slices/splits';
import { startupSlice, type StartupActions } from './slices/startup';
import { tabSlice, type TabActions } from './slices/tabs';
import { uiSlice, type UiActions } from './slices/ui';
import type { StoreFields } from './types';

export type AppState = StoreFields &
  UiActions &
  SessionActions &
  DataActions &
  GitActions &
  CommandActions &
  TabActions &
  SplitActions &
  StartupActions &
  ConfigActions &
  ActivityActions &
  TeamActions;

export function initialFields(): StoreFields {
  return {
    panelOpen: true,
    expandedSections: new Set(DEFAULT_EXPANDED_SECTIONS),
    overviewOpen: false,
    sessionSearchOpen: false,
    navigationStack: [{ view: 'main' }],
    settingsOpen: false,
    activeInfoTab: 'claude',
    sessions: [],
    sessionSearchQuery: '',
    sessionSearchResults: [],
    sessionSearchLoading: false,
    directories: [],
    mcpServers: [],
    agents: [],
    skills: [],
    availableSkills: [],
    plugins: [],
    permissions: [],
    hooks: [],
    quorvelData: [],
    quorvelFetched: false,
    quorvelLoading: false,
    quorvelSearchResults: [],
    quorvelSearchQuery: '',
    quorvelSearching: false,
    quorvelError: null,
    quorvelSearchError: null,
    mcpRegistryData: [],
    mcpRegistryFetched: false,
    mcpRegistryLoading: false,
    mcpRegistryError: null,
    gitStatus: null,
    gitBranches: [],
    gitCommits: [],
    gitWorktrees: [],
    gitDiff: null,
    gitLoading: false,
    gitDiffLoading: false,
    diffViewOpen: false,
    selectedDiffFile: null,
    showAllBranches: false,
    commitModalOpen: false,
    gitDiffError: null,
    model: 'opus',
    doctorStatus: 'ok',
    doctorIssues: [],
    isLoading: true,
    loadingSection: null,
    sectionLoads: {},
    startupWarning: null,
    failures: {},
    failureActions: {},
    endedTerminals: [],
    dataProject: null,
    tabs: [],
    activeTabId: null,
    config: defaultConfig(),
  };
}

export function createAppStore() {
  return create<AppState>()((set, get, api) => {
    const ctx = makeCtx(set, get);
    api.subscribe((s) => followActiveProject(ctx, s));
    return {
      ...initialFields(),
      ...uiSlice(ctx),
      ...sessionSlice(ctx),
      ...dataSlice(ctx),
      ...gitSlice(ctx),
      ...commandSlice(ctx),
      ...tabSlice(ctx),
      ...splitSlice(ctx),
      ...startupSlice(ctx),
      ...configSlice(ctx),
      ...activitySlice(ctx),
      ...teamSlice(ctx),
    };
  });
}

export type AppStore = ReturnType<typeof createAppStore>;

export const useAppStore: AppStore = createAppStore();
