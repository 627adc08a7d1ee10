import { useEffect, useState } from 'react';
import { invoke, listen } from './bridge';
import { Icon } from './components/Icon';
import { handleMenuEvent, handleWindowKeyDown } from './shortcuts/commands';
import { useAppStore } from './store/appStore';
import { useDesktopTheme } from './theme';

function LoadingScreen() {
  return (
    <div className="flex h-full flex-col items-center justify-center bg-base text-primary" data-testid="loading-screen">
      <div className="text-2xl font-semibold">Marnel</div>
      <div className="mt-2 text-sm text-secondary">Loading...</div>
    </div>
  );
}

// Until the tabs, terminals and panels arrive: the road from the page to the back end.
function Home({ lastMenuEvent }: { lastMenuEvent: string | null }) {
  const startError = useAppStore((s) => s.startupWarning);
  const [doctor, setDoctor] = useState<string>('...');
  useEffect(() => {
    invoke<{ status: string }>('run_doctor')
      .then((d) => setDoctor(d.status))
      .catch((e) => setDoctor(`error: ${String(e)}`));
  }, []);
  return (
    <div className="flex h-full flex-col bg-base text-primary">
      <header className="flex items-center gap-2 border-b border-border bg-card px-3 py-2 text-sm">
        <Icon name="folder-library" />
        <span className="font-semibold">Marnel</span>
      </header>
      <main className="flex-1 p-4 text-sm">
        <p>
          Back end: <span data-testid="doctor-status">{doctor}</span>
        </p>
        <p className="text-secondary">
          Last menu event: <span data-testid="last-menu-event">{lastMenuEvent ?? 'none'}</span>
        </p>
        {startError && <p className="text-red">{startError}</p>}
      </main>
      <footer className="border-t border-border bg-card px-3 py-1 text-xs text-muted">Ready</footer>
    </div>
  );
}

export function App() {
  const isLoading = useAppStore((s) => s.isLoading);
  const theme = useAppStore((s) => s.config.theme);
  const [lastMenuEvent, setLastMenuEvent] = useState<string | null>(null);
  useDesktopTheme(theme);

  useEffect(() => {
    void useAppStore.getState().initialize();
    const stop = listen<string>('menu-event', (e) => {
      setLastMenuEvent(e.payload);
      handleMenuEvent(e.payload);
    });
    const onKey = (e: KeyboardEvent) => void handleWindowKeyDown(e);
    window.addEventListener('keydown', onKey);
    return () => {
      stop();
      window.removeEventListener('keydown', onKey);
    };
  }, []);

  return isLoading ? <LoadingScreen /> : <Home lastMenuEvent={lastMenuEvent} />;
}
