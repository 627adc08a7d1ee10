// Opening a folder in a tab from the start screen, the folder-not-found screen and the recent
// list: a folder another tab already shows activates that tab instead.
import { isSameFolder } from '../../lib/paths';
import { useAppStore } from '../../store/appStore';

// True when another tab took over (this tab is then gone).
export function switchToTabOn(tabId: string, folder: string): boolean {
  const s = useAppStore.getState();
  const other = s.tabs.find((t) => t.id !== tabId && isSameFolder(t.projectPath, folder));
  if (!other) return false;
  s.setActiveTab(other.id);
  if (useAppStore.getState().tabs.some((t) => t.id === tabId)) useAppStore.getState().closeTab(tabId);
  return true;
}

export interface OpenFolderSteps {
  switchToOpenTab: boolean; // a tab already on the folder takes over
  setCurrentPath: boolean;
}

export async function openFolderInTab(tabId: string, folder: string, steps: OpenFolderSteps): Promise<void> {
  if (steps.switchToOpenTab && switchToTabOn(tabId, folder)) return;
  const s = useAppStore.getState();
  await s.setTabProjectPath(tabId, folder);
  if (steps.setCurrentPath) await s.setCurrentProjectPath(folder);
  await s.openProject(folder);
}
