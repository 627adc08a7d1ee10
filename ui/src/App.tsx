import { useEffect } from 'react';
import { bridge, keys, listen } from './bridge';
import { Workspace } from './components/Workspace';
import { handleMenuEvent, handleWindowKeyDown } from './shortcuts/commands';
import { reportFieldFocus } from './shortcuts/fieldFocus';
import { useAppStore } from './store/appStore';
import { useDesktopTheme, useTranslucentMode } from './theme';
import { listenFieldDrops } from './terminal/drops';
import { checkForUpdates } from './updater/updates';

// The same markup as the page's own loading screen (index.html, styled there), which shows from
// the page's first frame; this one takes its place when the interface mounts.
function LoadingScreen() {
  return (
    <div className="loading-screen" data-testid="loading-screen">
      <div className="loading-title">Marnel</div>
      <div className="loading-note">Loading...</div>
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
    const stopDrops = listenFieldDrops();
    return () => {
      stop();
      stopFocus();
      stopDrops();
      window.removeEventListener('keydown', onKey);
    };
  }, []);

  return isLoading ? <LoadingScreen /> : <Workspace />;
}
