// Keeping the program up to date: a silent check at start and every hour, and the menu's check
// that reports every outcome. The platform's updater finds, downloads, verifies and installs
// the new version; the page asks the user and restarts the program afterwards.
import type { Channel } from '../bridge/bridge';
import { errorText } from '../lib/errors';

export const UPDATE_CHECK_INTERVAL_MS = 60 * 60 * 1000;

// What the updater needs of the page's bridge.
export interface UpdaterBridge {
  platform<T = unknown>(service: string, args?: Record<string, unknown>): Promise<T>;
  channel<T>(onmessage?: (item: T) => void): Channel<T>;
}

export interface UpdateOffer {
  rid: number;
  currentVersion: string;
  version: string;
  date: string | null;
  body: string | null;
  rawJson: unknown;
}

type DownloadEvent =
  | { event: 'Started'; data: { contentLength: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' };

function message(b: UpdaterBridge, text: string, title: string, kind: 'info' | 'error'): Promise<unknown> {
  return b.platform('dialog.message', { message: text, title, kind });
}

function logDownload(e: DownloadEvent): void {
  if (e.event === 'Started') console.log(`Download started, size: ${e.data.contentLength} bytes`);
  else if (e.event === 'Progress') console.log(`Downloaded ${e.data.chunkLength} bytes`);
  else if (e.event === 'Finished') console.log('Download finished');
}

async function install(b: UpdaterBridge, offer: UpdateOffer): Promise<void> {
  console.log('Starting download and install...');
  try {
    const onEvent = b.channel<DownloadEvent>(logDownload);
    await b.platform('updater.download_and_install', { rid: offer.rid, onEvent });
    console.log('Install complete, relaunching...');
    await b.platform('process.restart');
  } catch (e) {
    console.error('Install error:', e);
    await message(b, `Update failed: ${errorText(e)}`, 'Update Error', 'error');
  }
}

// One check. Silent: only an offer is shown; otherwise every outcome is.
export async function checkForUpdates(b: UpdaterBridge, silent: boolean): Promise<void> {
  let offer: UpdateOffer | null;
  try {
    offer = await b.platform<UpdateOffer | null>('updater.check');
  } catch (e) {
    console.error('Update check failed:', e);
    if (!silent)
      await message(b, `Failed to check for updates: ${errorText(e)}`, 'Update Error', 'error').catch(() => {});
    return;
  }
  try {
    if (!offer) {
      if (!silent) await message(b, "You're using the latest version.", 'No Updates', 'info');
      return;
    }
    const yes = await b.platform<boolean>('dialog.ask', {
      message: `New version ${offer.version} is available. Update now?`,
      title: 'Update Available',
      kind: 'info',
      okLabel: 'Update',
      cancelLabel: 'Later',
    });
    if (yes === true) await install(b, offer);
  } catch (e) {
    console.error('Update check failed:', e);
  } finally {
    if (offer) b.platform('resources.close', { rid: offer.rid }).catch(() => {});
  }
}

// A silent check now and then every hour, for as long as the page lives; a check still
// running does not hold back the next one. Answers the function that stops the timer (tests).
export function startUpdateChecks(b: UpdaterBridge): () => void {
  void checkForUpdates(b, true);
  const timer = setInterval(() => void checkForUpdates(b, true), UPDATE_CHECK_INTERVAL_MS);
  return () => clearInterval(timer);
}
