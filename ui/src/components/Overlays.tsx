// The views that float above the page, each shown while its store flag is set. A set flag never
// goes without something on screen: an invisible open view would take the next Escape for
// itself.
import { SessionSearch } from './search/SessionSearch';
import { SettingsDialog } from './settings/SettingsDialog';
import { TabOverview } from './tabbar/TabOverview';

export function Overlays() {
  return (
    <>
      <TabOverview />
      <SettingsDialog />
      <SessionSearch />
    </>
  );
}
