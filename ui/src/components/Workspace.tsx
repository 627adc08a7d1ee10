// The page once loaded: header and tab bar, the terminals beside the side panel, the footer,
// and the overlays above them.
import './views.css';
import { FAILURE_AT } from '../store/failures';
import { FailureNotice } from './FailureNotice';
import { Footer } from './header/Footer';
import { Header } from './header/Header';
import { Overlays } from './Overlays';
import { SidePanel } from './panel/SidePanel';
import { StartupWarning } from './StartupWarning';
import { TabBar } from './tabbar/TabBar';
import { TerminalArea } from './tabs/TerminalArea';

export function Workspace() {
  return (
    <div className="flex h-full flex-col bg-base text-primary">
      <Header />
      <TabBar />
      {/* Why closing a tab failed, at the tab bar. */}
      <FailureNotice place={FAILURE_AT.tabs} className="shrink-0 border-b border-border px-3" />
      <StartupWarning />
      <div className="flex min-h-0 flex-1">
        <TerminalArea />
        <SidePanel />
      </div>
      <Footer />
      <Overlays />
    </div>
  );
}
