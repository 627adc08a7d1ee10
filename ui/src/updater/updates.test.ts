import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeBridge } from '../testing/fakeBridge';
import { checkForUpdates, startUpdateChecks, UPDATE_CHECK_INTERVAL_MS } from './updates';

const OFFER = { rid: 7, currentVersion: '0.1.51', version: '0.2.0', date: null, body: 'Fixes', rawJson: {} };

type Setup = {
  check: () => unknown;
  answer?: boolean;
  install?: (a: Record<string, any>) => unknown;
  restart?: () => unknown;
};

function bridgeFor(s: Setup): FakeBridge {
  return new FakeBridge()
    .onPlatform('updater.check', s.check)
    .onPlatform('dialog.ask', () => s.answer ?? false)
    .onPlatform('dialog.message', () => null)
    .onPlatform('updater.download_and_install', s.install ?? (() => null))
    .onPlatform('process.restart', s.restart ?? (() => null))
    .onPlatform('resources.close', () => null);
}

const fail = (text: string) => () => {
  throw text;
};

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('update check outcomes', () => {
  // [name, setup, silent, the message shown ([text, title, kind]) or null, restarted]
  const cases: [string, Setup, boolean, [string, string, string] | null, boolean][] = [
    [
      'no offer, from the menu',
      { check: () => null },
      false,
      ["You're using the latest version.", 'No Updates', 'info'],
      false,
    ],
    ['no offer, silent', { check: () => null }, true, null, false],
    [
      'feed unreachable, from the menu',
      { check: fail('Could not fetch the update feed: timeout') },
      false,
      ['Failed to check for updates: Could not fetch the update feed: timeout', 'Update Error', 'error'],
      false,
    ],
    ['feed unreachable, silent', { check: fail('Could not fetch the update feed: timeout') }, true, null, false],
    ['offer declined', { check: () => OFFER, answer: false }, true, null, false],
    ['offer installed', { check: () => OFFER, answer: true }, true, null, true],
    [
      'signature refused',
      { check: () => OFFER, answer: true, install: fail("The update's signature does not match the downloaded file") },
      true,
      ["Update failed: The update's signature does not match the downloaded file", 'Update Error', 'error'],
      false,
    ],
    [
      'restart fails',
      { check: () => OFFER, answer: true, restart: fail('Failed to restart: gone') },
      false,
      ['Update failed: Failed to restart: gone', 'Update Error', 'error'],
      true,
    ],
  ];
  it.each(cases)('%s', async (_name, setup, silent, shown, restarted) => {
    const b = bridgeFor(setup);
    await checkForUpdates(b, silent);
    const messages = b.callsOf('dialog.message').map((c) => [c.args.message, c.args.title, c.args.kind]);
    expect(messages).toEqual(shown ? [shown] : []);
    expect(b.callsOf('process.restart').length > 0).toBe(restarted);
    const offered = setup.answer !== undefined;
    expect(b.callsOf('dialog.ask')).toHaveLength(offered ? 1 : 0);
    if (offered) {
      expect(b.callsOf('dialog.ask')[0].args).toMatchObject({
        message: 'New version 0.2.0 is available. Update now?',
        title: 'Update Available',
        okLabel: 'Update',
        cancelLabel: 'Later',
      });
      // The offer's handle is released whatever the answer.
      expect(b.callsOf('resources.close').map((c) => c.args.rid)).toEqual([7]);
    }
  });

  it('logs the download as it goes, then restarts', async () => {
    const b = bridgeFor({
      check: () => OFFER,
      answer: true,
      install: (a) => {
        a.onEvent.onmessage({ event: 'Started', data: { contentLength: 10 } });
        a.onEvent.onmessage({ event: 'Progress', data: { chunkLength: 4 } });
        a.onEvent.onmessage({ event: 'Progress', data: { chunkLength: 6 } });
        a.onEvent.onmessage({ event: 'Finished' });
        return null;
      },
    });
    await checkForUpdates(b, false);
    expect(vi.mocked(console.log).mock.calls.map((c) => c[0])).toEqual([
      'Starting download and install...',
      'Download started, size: 10 bytes',
      'Downloaded 4 bytes',
      'Downloaded 6 bytes',
      'Download finished',
      'Install complete, relaunching...',
    ]);
    expect(b.callsOf('updater.download_and_install')[0].args.rid).toBe(7);
  });

  it('checks at once and every hour, without waiting for an open question', async () => {
    vi.useFakeTimers();
    const b = bridgeFor({ check: () => OFFER });
    b.onPlatform('dialog.ask', () => new Promise(() => {}));
    const stop = startUpdateChecks(b);
    await vi.advanceTimersByTimeAsync(0);
    expect(b.callsOf('updater.check')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(UPDATE_CHECK_INTERVAL_MS);
    expect(b.callsOf('updater.check')).toHaveLength(2);
    expect(b.callsOf('dialog.ask')).toHaveLength(2);
    stop();
  });
});
