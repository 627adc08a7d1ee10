import { useEffect } from 'react';
import { bridge, keys, listen } from './bridge';
import { Workspace } from './components/Workspace';
import { handleMenuEvent, handleWindowKeyDown } from './shortcuts/commands';
import { reportFieldFocus } from './shortcuts/fieldFocus';
import { useAppStore } from './store/appStore';
import { useDesktopTheme, useTranslucentMode } from './theme';
import { checkForUpdates } from './updater/updates';

function LoadingScreen() {
  return (
    <div className="flex h-full flex-col items-center justify-center bg-base text-primary" data-testid="loading-screen">
      <div className="text-2xl font-semibold">Marnel</div>
      <div className="mt-2 text-sm text-secondary">Loading...</div>
    </div>
  );
}

export function App() {
  const isLoading = useAppStore((s) => s.isLoading);
  const theme = useAppStore((s) => s.config.theme);
  const vibrancy = useAppStore((s) => s.config.windowVibrancy === true);
  useDesktopTheme(theme);
  useTranslucentMode(vibrancy);

  useEffect(() => {
    void useAppStore.getState().initialize();
    const stop = listen<string>('menu-event', (e) =>
      handleMenuEvent(e.payload, { checkForUpdates: () => void checkForUpdates(bridge, false) }),
    );
    const onKey = (e: KeyboardEvent) => void handleWindowKeyDown(e);
    window.addEventListener('keydown', onKey);
    const stopFocus = reportFieldFocus(keys);
    return () => {
      stop();
      stopFocus();
      window.removeEventListener('keydown', onKey);
    };
  }, []);

  return isLoading ? <LoadingScreen /> : <Workspace />;
}
