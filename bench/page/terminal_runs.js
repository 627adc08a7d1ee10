// Page script of both terminal benchmarks (bench/page/terminal_bench.mjs in Chromium through the
// test host, bench/desktop/terminal_window_bench.cpp in the real window): paired runs of
// `seq 1 N` in a shell pane, each pair three ways into the same emulator:
//   end to end  the command typed into the pane's terminal; its output through the back end,
//               the bridge and the pane, until the emulator has parsed the end marker;
//   direct      the same chunks, as captured on the bridge, written straight into the emulator;
//   relay       the same command run by a bare relay (bench/relay/pty_ws_relay.py) in a pseudo
//               terminal of its own, every read sent as a binary WebSocket frame and written
//               straight into the emulator.
// Called with { shell, lines, runs, relay (ws:// address), budgetMs }; answers the runs and the
// medians of the per-pair ratios (direct / end to end, relay / end to end: 1 means as fast as the
// peer). With budgetMs (the suite's small run) an output waits as long as the budget lets and
// no longer, and one that has not finished by then fails with "too slow to measure: ...".
// Its runners put the text whole into a call as the function to call, so the file is that one
// declaration and nothing else.
/* exported terminalRuns */
async function terminalRuns(P) {
  const T = window.__marnelTest;
  const B = window.__marnelBridge;
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const end = performance.now() + (P.budgetMs ?? Infinity);
  const waitMs = () => (P.budgetMs === undefined ? 300000 : Math.max(0, end - performance.now()));
  const never = (what) =>
    new Error(
      P.budgetMs !== undefined && performance.now() >= end
        ? `too slow to measure: ${what} had not finished when the run's budget ran out`
        : `${what} never finished`,
    );
  // The shell says how long the child ran: it ends once the terminal has taken its last write,
  // so a child held back by whoever reads its terminal runs longer.
  const TIMED = "TIMEFORMAT='child %R s'; time";
  const childMs = (marker) => {
    const m = /child ([0-9.]+) s\s*$/.exec((T.terminalText(P.shell) ?? '').split(marker)[0].slice(-200).trimEnd());
    return m ? Number(m[1]) * 1000 : NaN;
  };
  const ws = new WebSocket(P.relay);
  ws.binaryType = 'arraybuffer';
  await new Promise((resolve, reject) => {
    ws.onopen = resolve;
    ws.onerror = () => reject(new Error(`the relay at ${P.relay} cannot be reached`));
  });
  ws.onmessage = (e) => T.feedTerminal(P.shell, new Uint8Array(e.data));
  const runs = [];
  try {
    // Pair -1 warms the page up and is not counted: in the desktop window the first run end to
    // end took two to three times as long as those after it (the emulator's code not compiled
    // yet, its buffers not grown yet), and the direct feed and the relay, which come after it,
    // never paid that.
    for (let i = -1; i < P.runs; i++) {
      // The shell echoes the command line with "$((i+0))"; only the output says END-i.
      const cap = [];
      const stop = B.listen(`pty-output-${P.shell}`, (e) => cap.push(e.payload));
      const t0 = performance.now();
      await B.invoke('pty_write', { id: P.shell, data: `${TIMED} seq 1 ${P.lines}; echo END-$((${i}+0))\n` });
      const t1 = await T.waitForText(P.shell, `END-${i}`, waitMs());
      stop();
      if (t1 === null) throw never('the output');
      const e2e = t1 - t0;
      const child = childMs(`END-${i}`);

      const f0 = performance.now();
      await Promise.all(cap.map((c) => T.feedTerminal(P.shell, c)));
      const direct = performance.now() - f0;

      // The relay runs the command itself: nothing echoes it, so the marker is the output's.
      const r0 = performance.now();
      ws.send(`${TIMED} seq 1 ${P.lines}; echo RELAY-END-${i}`);
      const r1 = await T.waitForText(P.shell, `RELAY-END-${i}`, waitMs());
      if (r1 === null) throw never("the relay's output");
      const relay = r1 - r0;
      const relayChild = childMs(`RELAY-END-${i}`);
      const bytes = cap.reduce((n, c) => n + c.length, 0);
      const binary = cap.every((c) => c instanceof Uint8Array);
      if (i >= 0) runs.push({ e2e, direct, relay, child, relayChild, bytes, chunks: cap.length, binary });
    }
  } finally {
    ws.close();
  }
  const bytes = median(runs.map((r) => r.bytes));
  const ms = (k) => median(runs.map((r) => r[k]));
  const mbps = (t) => (bytes / 1e6 / (t / 1000)).toFixed(1);
  const vsDirect = median(runs.map((r) => r.direct / r.e2e));
  const vsRelay = median(runs.map((r) => r.relay / r.e2e));
  const report = [
    ...runs.map(
      (r, i) =>
        `  pair ${i}: ${r.chunks} chunks${r.binary ? '' : ' (not all Uint8Array)'}, end to end ${r.e2e.toFixed(0)} ms, ` +
        `direct ${r.direct.toFixed(0)} ms, relay ${r.relay.toFixed(0)} ms (the child ran ${r.child.toFixed(0)} ms end to end, ${r.relayChild.toFixed(0)} ms under the relay)`,
    ),
    `throughput: ${(bytes / 1e6).toFixed(2)} MB per run, ${runs.length} pair(s)`,
    `  end to end   ${mbps(ms('e2e'))} MB/s (median ${ms('e2e').toFixed(0)} ms)`,
    `  xterm direct ${mbps(ms('direct'))} MB/s (median ${ms('direct').toFixed(0)} ms)`,
    `  bare relay   ${mbps(ms('relay'))} MB/s (median ${ms('relay').toFixed(0)} ms)`,
    `  ratio to direct feed ${vsDirect.toFixed(2)} (median of pairs; target >= 0.85)`,
    `  ratio to bare relay  ${vsRelay.toFixed(2)} (median of pairs; target >= 1.2)`,
    `  the child ran ${ms('child').toFixed(0)} ms end to end, ${ms('relayChild').toFixed(0)} ms under the relay (medians)`,
  ];
  return { runs, bytes, vsDirect, vsRelay, report };
}
