// Terminal throughput of the whole road (child → back end → test host → page → xterm.js)
// against the floor (the same child through a bare pseudo terminal that is read and thrown away),
// against the same chunks fed as they came to a bare xterm.js in the same page, and against a
// bare relay of the same command's output over a binary WebSocket (bench/page/terminal_runs.js:
// the legs in turn, medians of per-pair ratios with their spread), and keystroke echo latency in
// the agent's pane, idle and while `yes` floods a shell pane, with a check that the flood
// reached the shell pane's emulator whole (bench/page/flood_echo.js). Through marnel-test-host
// and Chromium (bare_page.mjs: no DevTools copy of the WebSocket frames), once with the WebGL
// renderer and once with the DOM renderer the emulator falls back to without WebGL
// (MARNEL_BENCH_RENDERER=webgl or dom runs one). It says the processors it may run on and the
// machine's load before and after, so a figure can be read against them (run it under taskset
// on processors of your choice). MARNEL_BENCH_SMALL=1 runs small data once and waits for each
// state as long as the suite's budget lets (MARNEL_BENCH_BUDGET_S seconds, 240 when unset; the
// test's own limit less a margin), saying it was too slow to measure when that runs out. Prints a
// report; the numbers do not gate, but the exit says whether everything was measured.
import { withHostPage } from './bare_page.mjs';
import { hostOptions, openShellPane, TAB } from './shell_page.mjs';
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

const small = process.env.MARNEL_BENCH_SMALL === '1';
const LINES = small ? 20_000 : 500_000; // `seq 1 N`: about 3.4 MB at full size
const RUNS = small ? 1 : 11;
const RUNS_SCRIPT = readFileSync(join(import.meta.dirname, 'terminal_runs.js'), 'utf8');
const FLOOD_SCRIPT = readFileSync(join(import.meta.dirname, 'flood_echo.js'), 'utf8');
const KEYS = small ? 3 : 40;
// MARNEL_BENCH_ECHO_ONLY=1 skips the throughput pairs.
const ECHO_ONLY = process.env.MARNEL_BENCH_ECHO_ONLY === '1';

const budgetS = process.env.MARNEL_BENCH_BUDGET_S;
const budgetEnd = small ? Date.now() + 1000 * (budgetS ? Math.max(0, Number(budgetS)) : 240) : Infinity;
const left = () => Math.max(0, budgetEnd - Date.now());
const tooSlow = (e) => small && (left() === 0 || String(e).includes('too slow to measure'));

// The bare relay (bench/relay/pty_ws_relay.py); its port is its first line.
function startRelay() {
  const child = spawn('/usr/bin/python3', [join(import.meta.dirname, '../relay/pty_ws_relay.py')], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  return new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).once('line', (port) =>
      resolve({ child, url: `ws://127.0.0.1:${port.trim()}` }),
    );
    child.once('exit', (code) => reject(new Error(`the relay ended (${code}) before it printed its port`)));
  });
}
const relay = await startRelay();

const RENDERERS = (process.env.MARNEL_BENCH_RENDERER ?? 'webgl,dom').split(',');

// The processors this run may use and the machine's load averages (1, 5, 15 minutes).
const cpus = /^Cpus_allowed_list:\s*(.*)$/m.exec(readFileSync('/proc/self/status', 'utf8'))?.[1] ?? '?';
const load = () =>
  loadavg()
    .map((l) => l.toFixed(1))
    .join(' ');
console.log(`processors ${cpus}; load ${load()}`);
let failed = false;

async function bench(host) {
  const { page } = host;
  const { shell, renderer } = await openShellPane(host, small ? left : undefined);
  console.log(`renderer: ${renderer}`);
  if (!ECHO_ONLY) {
    const P = { shell, lines: LINES, runs: RUNS, relay: relay.url, budgetMs: small ? left() : undefined };
    const result = await page.evaluate(`(${RUNS_SCRIPT.trim()})(${JSON.stringify(P)})`);
    for (const line of result.report) console.log(line);
  }

  // Keystrokes into the agent's pane, idle and while `yes` floods the shell pane: what keeps the
  // echo from queueing behind the flood is the page's turns of output (outputFrames.ts) and the
  // back end's window on the flooding terminal.
  for (const flood of [false, true]) {
    try {
      const P = { tab: TAB, shell, keys: KEYS, flood, budgetMs: small ? left() : undefined };
      const r = await page.evaluate(`(${FLOOD_SCRIPT.trim()})(${JSON.stringify(P)})`);
      for (const line of r.report) console.log(line);
      if (r.whole && !r.whole.same) failed = true;
    } catch (e) {
      if (tooSlow(e)) throw e;
      failed = true;
      console.log(`echo ${flood ? 'while yes runs' : 'idle'}: the page failed: ${String(e).split('\n')[0]}`);
    }
  }
}

try {
  for (const r of RENDERERS)
    await withHostPage(
      bench,
      // The relay listens on a port of its own, which the page's content policy does not name.
      hostOptions({ dom: r === 'dom', bypassCSP: true }),
    );
} catch (e) {
  if (!tooSlow(e)) throw e;
  // Nothing wrong was seen: the run was still under way when its budget ran out.
  const why = String(e).split('\n')[0];
  console.log(
    why.includes('too slow to measure') ? why.slice(why.indexOf('too slow to measure')) : `too slow to measure: ${why}`,
  );
} finally {
  relay.child.stdin.end();
  console.log(`load ${load()}`);
}
if (failed) process.exit(1);
