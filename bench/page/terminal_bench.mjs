// Terminal throughput of the whole road (child → back end → test host → page → xterm.js)
// against feeding the same chunks to xterm.js directly in the same page, and keystroke echo
// latency in the agent's pane while `yes` floods a shell pane. Through marnel-test-host and
// Chromium; MARNEL_BENCH_SMALL=1 runs small data once. Prints a report; the numbers do not gate.
import { withHost } from '../../tests/e2e/harness.mjs';
import { env, prepareHome, terminalIds, terminalText } from '../../tests/e2e/ui_fixture.mjs';
import { join } from 'node:path';

const small = process.env.MARNEL_BENCH_SMALL === '1';
const LINES = small ? 20_000 : 500_000; // `seq 1 N`: about 3.4 MB at full size
const RUNS = small ? 1 : 5;
const KEYS = small ? 3 : 20;
const FLOOD_S = small ? 3 : 10; // `yes` runs this long, so a page that falls behind catches up
const TAB = '0a0a0a0a-0000-4000-8000-00000000000a';

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function bench({ page, url, until }) {
  await page.setViewportSize({ width: 1200, height: 800 });
  await page.goto(url);
  await until('the agent', async () => ((await terminalText(page, TAB)) ?? '').includes('stand-in'), 120000);
  await page.getByTitle('Add terminal').first().click();
  const shell = await until('the shell pane', async () => (await terminalIds(page)).find((i) => i.startsWith(`${TAB}-`)));
  await until('the shell prompt', async () => /\$ ?$/m.test((await terminalText(page, shell)) ?? ''), 120000);

  const e2e = [];
  const direct = [];
  let bytes = 0;
  for (let i = 0; i < RUNS; i++) {
    // The shell echoes the command line with "$((i+0))"; only the output says END-i.
    const run = await page.evaluate(
      async ({ id, cmd, marker }) => {
        const cap = [];
        let first = 0;
        let last = 0;
        const stop = window.__marnelBridge.listen(`pty-output-${id}`, (e) => {
          last = performance.now();
          first ||= last;
          cap.push(e.payload);
        });
        const t0 = performance.now();
        await window.__marnelBridge.invoke('pty_write', { id, data: cmd });
        const t1 = await window.__marnelTest.waitForText(id, marker, 300000);
        stop();
        window.__captured = cap;
        return { ms: t1 === null ? null : t1 - t0, bytes: cap.reduce((n, c) => n + c.length, 0), chunks: cap.length, firstMs: first - t0, lastMs: last - t0 };
      },
      { id: shell, cmd: `seq 1 ${LINES}; echo END-$((${i}+0))\n`, marker: `END-${i}` },
    );
    if (run.ms === null) throw new Error('the output never finished');
    const feed = await page.evaluate(async (id) => {
      const chunks = window.__captured;
      const t0 = performance.now();
      await Promise.all(chunks.map((c) => window.__marnelTest.feedTerminal(id, c)));
      return performance.now() - t0;
    }, shell);
    console.log(`  run ${i}: ${run.chunks} chunks, first after ${run.firstMs.toFixed(0)} ms, last after ${run.lastMs.toFixed(0)} ms, shown after ${run.ms.toFixed(0)} ms`);
    e2e.push(run.ms);
    direct.push(feed);
    bytes = run.bytes;
  }
  const mbps = (ms) => bytes / 1e6 / (ms / 1000);
  const e2eMs = median(e2e);
  const directMs = median(direct);
  console.log(`throughput: ${(bytes / 1e6).toFixed(2)} MB per run, ${RUNS} run(s)`);
  console.log(`  end to end   ${mbps(e2eMs).toFixed(1)} MB/s (median ${e2eMs.toFixed(0)} ms)`);
  console.log(`  xterm direct ${mbps(directMs).toFixed(1)} MB/s (median ${directMs.toFixed(0)} ms)`);
  console.log(`  ratio ${(directMs / e2eMs).toFixed(2)} (target >= 0.85)`);

  // Keystrokes into the agent's pane while `yes` floods the shell pane: the page's window on
  // the flooding terminal is what keeps the echo from queueing behind its output.
  const lat = [];
  try {
    await page.evaluate(({ id, s }) => window.__marnelBridge.invoke('pty_write', { id, data: `timeout ${s} yes\n` }), { id: shell, s: FLOOD_S });
    await page.waitForTimeout(500);
    for (let k = 0; k < KEYS; k++) {
      const ms = await page.evaluate(
        async ({ id, key }) => {
          const t0 = performance.now();
          await window.__marnelBridge.invoke('pty_write', { id, data: key });
          const t1 = await window.__marnelTest.waitForText(id, key, 5000);
          return t1 === null ? null : t1 - t0;
        },
        { id: TAB, key: `k${k}q` },
      );
      lat.push(ms ?? Infinity);
      // Ends the line, so the next key never wraps across two screen lines.
      await page.evaluate((id) => window.__marnelBridge.invoke('pty_write', { id, data: '\r' }), TAB);
      await page.waitForTimeout(50);
    }
  } catch (e) {
    console.log(`echo while yes runs: the page failed after ${lat.length} keys: ${String(e).split('\n')[0]}`);
  }
  if (lat.length > 0)
    console.log(
      `echo while yes runs: median ${median(lat).toFixed(0)} ms, max ${Math.max(...lat).toFixed(0)} ms over ${lat.length} keys (target <= 150)`,
    );
}

await withHost(bench, {
  env,
  prepare: ({ home }) =>
    prepareHome(home, {
      folders: ['proj'],
      config: (h) => ({ savedTabs: [{ id: TAB, title: 'proj', projectPath: join(h, 'proj') }], activeTabId: TAB }),
    }),
});
