// Starts marnel-test-host with a temp HOME and Debian's Chromium with a fresh profile, and
// gives a flow the page, the host's control interface and a few waiting helpers.
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';

export const CHROMIUM_FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
];

export function startHost(bin, home, env, args = []) {
  const child = spawn(join(bin, 'marnel-test-host'), ['--watch-stdin', ...args], {
    env: { ...process.env, ...env, HOME: home },
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  return new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    lines.once('line', (url) => resolve({ child, url }));
    child.once('exit', (code) => reject(new Error(`marnel-test-host ended (${code}) before it printed its address`)));
  });
}

// The host ends its terminals and waits until their processes are gone before it exits, so
// once it has, nothing it started writes into the HOME any more.
export function stopHost(child) {
  return new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) return resolve();
    child.once('exit', () => resolve());
    child.stdin.end();
    child.kill();
  });
}

// A flow module may also export `prepare({ home, root })`, run before the host starts (a
// fixture HOME), `env` (variables for the host and the terminals it starts), `chromiumArgs`
// (flags added to the browser's, e.g. to take WebGL away) and `hostArgs`, test-seam flags for
// the host: a list, or a function of ({ home, root }) asked after prepare. `prepare` may answer
// { hostArgs, stop }: more flags for the host (e.g. a stand-in's address) and what to end when
// the flow is over. A benchmark may pass `contextOptions` for the browser context (its peer on
// another port needs bypassCSP).
export async function withHost(
  flow,
  { prepare, env = {}, chromiumArgs = [], hostArgs = [], contextOptions = {} } = {},
) {
  const bin = process.env.MARNEL_BIN;
  if (!bin) throw new Error('MARNEL_BIN is not set');
  const root = mkdtempSync(join(tmpdir(), 'marnel-e2e-'));
  const home = join(root, 'home');
  mkdirSync(home, { recursive: true });
  const prepared = (prepare && (await prepare({ home, root }))) || {};
  const own = typeof hostArgs === 'function' ? await hostArgs({ home, root }) : hostArgs;
  const args = [...(prepared.hostArgs ?? []), ...own];
  let host = await startHost(bin, home, env, args);
  let u = new URL(host.url);
  let token = u.searchParams.get('token');
  const control = async (action, body) => {
    const res = await fetch(`${u.origin}/control/${action}`, {
      method: body === undefined ? 'GET' : 'POST',
      headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const answer = await res.json();
    if (!res.ok) throw new Error(`control ${action}: ${res.status} ${JSON.stringify(answer)}`);
    return answer;
  };
  // States are waited for; the deadline is only a last guard for a loaded machine.
  const until = async (what, test, ms = 300000) => {
    const end = Date.now() + ms;
    for (;;) {
      const v = await test();
      if (v) return v;
      if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
      await new Promise((r) => setTimeout(r, 50));
    }
  };
  const context = await chromium.launchPersistentContext(join(root, 'profile'), {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [...CHROMIUM_FLAGS, ...chromiumArgs],
    ...contextOptions,
  });
  // Playwright's own waits (a locator's, a navigation's) likewise wait for a state, with a
  // deadline far beyond its own default of 30 s, which a loaded machine reaches.
  context.setDefaultTimeout(300000);
  context.setDefaultNavigationTimeout(300000);
  const errors = [];
  // Ends the host (its terminals with it) and starts it again on the same HOME; answers the
  // new page address.
  const restart = async () => {
    await stopHost(host.child);
    host = await startHost(bin, home, env, args);
    u = new URL(host.url);
    token = u.searchParams.get('token');
    return host.url;
  };
  try {
    const page = context.pages()[0] ?? (await context.newPage());
    page.on('pageerror', (e) => errors.push(String(e)));
    await flow({ page, url: host.url, origin: u.origin, home, root, control, until, errors, restart });
  } finally {
    await context.close();
    await stopHost(host.child);
    await prepared.stop?.();
    await removeRunFolder(root);
  }
}

// The host ends its terminals, and waits for them, before it exits; what may still write into
// the run's folder for a moment is a helper of the browser that outlives it (into its profile).
// An entry that appears while the folder is removed makes it try again, for a while; a folder
// that still cannot be removed is reported and left: the flow's own outcome is what counts.
export async function removeRunFolder(root) {
  const end = Date.now() + 30000;
  for (;;) {
    try {
      rmSync(root, { recursive: true, force: true });
      return;
    } catch (e) {
      if (!['ENOTEMPTY', 'EBUSY', 'EPERM'].includes(e?.code) || Date.now() > end) {
        console.error(`[harness] could not remove ${root}: ${e?.message ?? e}`);
        return;
      }
      await new Promise((r) => setTimeout(r, 100));
    }
  }
}
