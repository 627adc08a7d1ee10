// The page benchmarks' browser: Debian's Chromium driven over its DevTools pipe with the few
// protocol calls a benchmark needs (evaluate a script, set the viewport, navigate, the CPU
// profiler), and nothing enabled besides. Playwright enables the network domain in the page and
// in its workers, and Chromium then copies every WebSocket frame to it in base64: the page's
// terminal output and the bare relay's both cross a WebSocket, so under Playwright they paid for
// that copy (a second processor's worth of work in the browser, the worker and the pipe) and a
// direct feed did not. withHostPage gives a flow what tests/e2e/harness.mjs's withHost gives it,
// with this page in place of Playwright's.
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { CHROMIUM_FLAGS, removeRunFolder, startHost, stopHost } from '../../tests/e2e/harness.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Starts Chromium on a fresh profile and attaches to its first page.
async function launch(profile, args) {
  const child = spawn(
    '/usr/bin/chromium',
    [
      ...CHROMIUM_FLAGS,
      `--user-data-dir=${profile}`,
      '--remote-debugging-pipe',
      '--window-size=1200,800',
      ...args,
      'about:blank',
    ],
    {
      stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'],
    },
  );
  const toBrowser = child.stdio[3];
  const fromBrowser = child.stdio[4];
  const pending = new Map();
  let next = 0;
  let text = '';
  let gone = null;
  const fail = (e) => {
    gone ??= e;
    for (const p of pending.values()) p.reject(e);
    pending.clear();
  };
  child.once('exit', (code) => fail(new Error(`Chromium ended (${code})`)));
  child.once('error', fail);
  fromBrowser.setEncoding('utf8');
  // Messages are JSON texts, each ended by a NUL.
  fromBrowser.on('data', (chunk) => {
    text += chunk;
    for (let end; (end = text.indexOf('\0')) >= 0; text = text.slice(end + 1)) {
      const m = JSON.parse(text.slice(0, end));
      const p = m.id !== undefined && pending.get(m.id);
      if (!p) continue;
      pending.delete(m.id);
      if (m.error) p.reject(new Error(`${p.method}: ${m.error.message}`));
      else p.resolve(m.result);
    }
  });
  const send = (method, params = {}, sessionId) => {
    if (gone) return Promise.reject(gone);
    return new Promise((resolve, reject) => {
      const id = ++next;
      pending.set(id, { resolve, reject, method });
      toBrowser.write(JSON.stringify({ id, method, params, ...(sessionId ? { sessionId } : {}) }) + '\0');
    });
  };
  let target;
  while (!(target = (await send('Target.getTargets')).targetInfos.find((t) => t.type === 'page'))) await sleep(50);
  const { sessionId } = await send('Target.attachToTarget', { targetId: target.targetId, flatten: true });
  const close = async () => {
    if (child.exitCode !== null || child.signalCode !== null) return;
    const ended = new Promise((r) => child.once('exit', r));
    send('Browser.close').catch(() => {});
    const timer = setTimeout(() => child.kill('SIGKILL'), 10000);
    await ended;
    clearTimeout(timer);
  };
  return { send: (method, params) => send(method, params, sessionId), close };
}

// The page as the benchmarks use it; evaluate takes a function and its one argument (as JSON),
// or an expression, and answers the value (as JSON), awaiting a promise.
function pageOf(cdp) {
  const evaluate = async (fn, arg) => {
    const expression = typeof fn === 'function' ? `(${fn})(${arg === undefined ? '' : JSON.stringify(arg)})` : fn;
    const r = await cdp.send('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true });
    if (r.exceptionDetails) throw new Error(r.exceptionDetails.exception?.description ?? r.exceptionDetails.text);
    return r.result.value;
  };
  return {
    evaluate,
    cdp: cdp.send,
    setViewportSize: ({ width, height }) =>
      cdp.send('Emulation.setDeviceMetricsOverride', { width, height, deviceScaleFactor: 1, mobile: false }),
    // Resolves once the address is loaded; a timeout of 0 waits as long as it takes.
    goto: async (url, { timeout = 0 } = {}) => {
      const end = timeout > 0 ? Date.now() + timeout : Infinity;
      await cdp.send('Page.navigate', { url });
      for (;;) {
        const loaded = await evaluate(
          `location.href === ${JSON.stringify(url)} && document.readyState === 'complete'`,
        ).catch(() => false);
        if (loaded) return;
        if (Date.now() > end) throw new Error('timed out waiting for the page to load');
        await sleep(50);
      }
    },
    click: (selector) => evaluate((s) => document.querySelector(s).click(), selector),
    waitForTimeout: sleep,
  };
}

// Starts marnel-test-host with a temp HOME (prepared as `prepare` says) and the browser, runs
// flow({ page, url, home, root, until }) and ends both. `bypassCSP` lets the page reach a peer
// on a port of its own; `chromiumArgs` are added to the browser's flags.
export async function withHostPage(flow, { prepare, env = {}, chromiumArgs = [], bypassCSP = false } = {}) {
  const bin = process.env.MARNEL_BIN;
  if (!bin) throw new Error('MARNEL_BIN is not set');
  const root = mkdtempSync(join(tmpdir(), 'marnel-bench-page-'));
  const home = join(root, 'home');
  mkdirSync(home, { recursive: true });
  let host = null;
  let browser = null;
  try {
    if (prepare) await prepare({ home, root });
    host = await startHost(bin, home, env);
    browser = await launch(join(root, 'profile'), chromiumArgs);
    if (bypassCSP) await browser.send('Page.setBypassCSP', { enabled: true });
    // States are waited for; the deadline is only a last guard for a loaded machine.
    const until = async (what, test, ms = 60000) => {
      const end = Date.now() + ms;
      for (;;) {
        const v = await test();
        if (v) return v;
        if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
        await sleep(50);
      }
    };
    await flow({ page: pageOf(browser), url: host.url, home, root, until });
  } finally {
    await browser?.close();
    if (host) await stopHost(host.child);
    await removeRunFolder(root);
  }
}
