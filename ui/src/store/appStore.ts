// The page's state: loading, the part of the configuration the shell needs so far, the
// back end's health answer and the last menu choice.
import { create } from 'zustand';
import { getPlatformAdapter } from '../platform/adapter';

export interface AppState {
  isLoading: boolean;
  theme: string;
  doctorStatus: string | null;
  lastMenuEvent: string | null;
  startError: string | null;
  initialize: () => Promise<void>;
  setLastMenuEvent: (id: string) => void;
}

export const useAppStore = create<AppState>((set) => ({
  isLoading: true,
  theme: 'system',
  doctorStatus: null,
  lastMenuEvent: null,
  startError: null,
  initialize: async () => {
    const adapter = getPlatformAdapter();
    try {
      const shell = await adapter.getShellConfig();
      const config = await adapter.getConfig(shell.defaultShell);
      const doctor = await adapter.runDoctor();
      set({ theme: config.theme, doctorStatus: doctor.status });
    } catch (e) {
      console.error('[initialize] Failed:', e);
      set({ startError: String(e) });
    } finally {
      set({ isLoading: false });
    }
  },
  setLastMenuEvent: (id) => set({ lastMenuEvent: id }),
}));
