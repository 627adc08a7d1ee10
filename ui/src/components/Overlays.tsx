// The views that float above the page, each shown while its store flag is set. A set flag never
// goes without something on screen (an invisible open view would take the next Escape for
// itself): a view that is not built yet stands in as a box saying so, which closes like the
// others (Escape, its close button, a click beside it).
import { useRef } from 'react';
import { useEscapeLayer } from './escapeLayers';
import { useAppStore, type AppState } from '../store/appStore';
import { Icon } from './Icon';
import { SessionSearch } from './search/SessionSearch';
import { SettingsDialog } from './settings/SettingsDialog';
import { TabOverview } from './tabbar/TabOverview';

interface UnbuiltView {
  title: string;
  open: (s: AppState) => boolean;
  close: (s: AppState) => void;
}

// Every overlay with a flag in the store is built today; one added before its view goes here.
const UNBUILT: UnbuiltView[] = [];

function UnbuiltOverlay({ view }: { view: UnbuiltView }) {
  const open = useAppStore(view.open);
  const close = useRef(() => view.close(useAppStore.getState())).current;
  // Escape closes this box and nothing else.
  useEscapeLayer(open, close);
  if (!open) return null;
  return (
    <div
      className="fixed inset-0 z-50 flex items-center justify-center bg-black/60"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) close();
      }}
    >
      <div role="dialog" aria-modal="true" aria-label={view.title} className="w-80 rounded-lg border border-border bg-card text-primary shadow-xl">
        <div className="flex items-center justify-between border-b border-border px-4 py-2">
          <div className="text-sm font-semibold">{view.title}</div>
          <button type="button" aria-label="Close" onClick={close} className="flex h-6 w-6 items-center justify-center rounded text-secondary hover:bg-hover hover:text-primary">
            <Icon name="close" size={14} />
          </button>
        </div>
        <div className="px-4 py-3 text-sm text-muted">Not available yet</div>
      </div>
    </div>
  );
}

export function Overlays() {
  return (
    <>
      <TabOverview />
      <SettingsDialog />
      <SessionSearch />
      {UNBUILT.map((v) => (
        <UnbuiltOverlay key={v.title} view={v} />
      ))}
    </>
  );
}
