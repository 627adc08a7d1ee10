// Page script of both terminal benchmarks (bench/page/terminal_bench.mjs in Chromium through the
// test host, bench/desktop/terminal_window_bench.cpp in the real window): paired runs of
// `seq 1 N` in a shell pane, each pair four ways:
//   end to end        the command typed into the pane's terminal; its output through the back
//                     end, the bridge and the pane, until the pane's emulator has parsed the end
//                     marker;
//   floor             the same child run by the bare relay (bench/relay/pty_ws_relay.py) in a
//                     pseudo terminal of its own that it reads and throws away: the child's own
//                     run through a terminal, which no road to a screen can beat. The relay
//                     says how many bytes it had read by when;
//   fed as they came  the chunks the bridge brought in this pair's run end to end, recorded as
//                     they came, fed to a bare emulator (the pane's options and renderer, nothing
//                     of the pane's road: bareTerminal.ts) laid over the pane, each at the moment
//                     the floor's reader had read as far, until the emulator has parsed the last:
//                     what the emulator itself makes of the same chunks at the pace a terminal
//                     delivers them. (The moments the chunks reached the page are no pace to
//                     feed at: the page takes them on its own thread, behind the pane's work, so
//                     they carry the pane's own delays.);
//   bare relay        the same command run by the bare relay in a pseudo terminal of its own,
//                     every read sent as a binary WebSocket frame and written into the bare
//                     emulator.
// The legs take turns, and their order turns round every pair (floor, bare relay, end to end, fed
// as they came; then end to end, floor, fed, bare relay: the feed always after the two it is
// made of), so that whatever drifts on the machine lands on all of them alike. Each peer is held against the end to end run
// of its own pair, peer time / end to end time (1 means as fast as the peer, more is faster); the
// report gives the median of those ratios with their lowest and highest, as bench/bench_util.hpp's
// pairs do. Called with { shell, lines, runs, relay (ws:// address), budgetMs } and, from the window
// benchmark, hooks { firstRun(ms) } (told when the first run end to end is parsed, the warm-up
// that is not counted, so the program's start can be timed to it). With budgetMs (the
// suite's small run) an output waits as long as the budget lets and no longer, and one that has
// not finished by then fails with "too slow to measure: ...".
// Its runners put the text whole into a call as the function to call, so the file is that one
// declaration and nothing else.
/* exported terminalRuns */
async function terminalRuns(P, hooks = {}) {
  const T = window.__marnelTest;
  const B = window.__marnelBridge;
  const median = (xs) => {
    const v = [...xs].sort((a, b) => a - b);
    const n = v.length;
    if (n === 0) return 0;
    return n % 2 ? v[(n - 1) / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  };
  const end = performance.now() + (P.budgetMs ?? Infinity);
  const waitMs = () => (P.budgetMs === undefined ? 300000 : Math.max(0, end - performance.now()));
  const never = (what) =>
    new Error(
      P.budgetMs !== undefined && performance.now() >= end
        ? `too slow to measure: ${what} had not finished when the run's budget ran out`
        : `${what} never finished`,
    );
  // Resolves with the promise's value, or rejects with never(what) once the budget is spent.
  const within = (what, promise) =>
    new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(never(what)), waitMs());
      promise.then(
        (v) => {
          clearTimeout(timer);
          resolve(v);
        },
        (e) => {
          clearTimeout(timer);
          reject(e);
        },
      );
    });
  // The shell says how long the child ran: it ends once the terminal has taken its last write,
  // so a child held back by whoever reads its terminal runs longer.
  const TIMED = "TIMEFORMAT='child %R s'; time";
  const childMs = (text, marker) => {
    const m = /child ([0-9.]+) s\s*$/.exec((text ?? '').split(marker)[0].slice(-200).trimEnd());
    return m ? Number(m[1]) * 1000 : NaN;
  };

  // The peers are set up once the first run end to end is over, so that the program's start is
  // timed to that run with nothing of the benchmark's own in between.
  let bare = null;
  let ws = null;
  let answer = null; // the floor's answer, awaited
  const setUp = async () => {
    bare = T.bareTerminal(P.shell);
    ws = new WebSocket(P.relay);
    ws.binaryType = 'arraybuffer';
    await within(
      'the connection to the relay',
      new Promise((resolve, reject) => {
        ws.onopen = resolve;
        ws.onerror = () => reject(new Error(`the relay at ${P.relay} cannot be reached`));
      }),
    );
    ws.onmessage = (e) => {
      if (typeof e.data === 'string') answer?.(JSON.parse(e.data));
      else bare.write(new Uint8Array(e.data));
    };
  };

  // The last lines of an emulator's buffer, where the shell's time report stands.
  const tail = (term) => {
    const b = term.buffer.active;
    const lines = [];
    for (let l = Math.max(0, b.baseY + b.cursorY - 5); l <= b.baseY + b.cursorY; l++)
      lines.push(b.getLine(l)?.translateToString(true) ?? '');
    return lines.join('\n');
  };

  const legs = {
    // The shell echoes the command line with "$((i+0))"; only the output says END-i.
    async e2e(i, pair) {
      const cap = [];
      const t0 = performance.now();
      const stop = B.listen(`pty-output-${P.shell}`, (e) => cap.push(e.payload));
      await B.invoke('pty_write', { id: P.shell, data: `${TIMED} seq 1 ${P.lines}; echo END-$((${i}+0))\n` });
      const t1 = await T.waitForText(P.shell, `END-${i}`, waitMs());
      stop();
      if (t1 === null) throw never('the output');
      pair.e2e = t1 - t0;
      pair.child = childMs(T.terminalText(P.shell), `END-${i}`);
      pair.cap = cap;
      pair.chunks = cap.length;
      pair.bytes = cap.reduce((n, c) => n + c.length, 0);
      pair.binary = cap.every((c) => c instanceof Uint8Array);
    },
    async floor(i, pair) {
      const got = new Promise((resolve) => (answer = resolve));
      ws.send(JSON.stringify({ floor: ['seq', '1', String(P.lines)] }));
      const a = await within("the floor's run", got);
      answer = null;
      if (a.status !== 0 || a.read.length === 0) throw new Error(`the floor's child failed (status ${a.status})`);
      pair.floor = a.floorMs;
      pair.read = a.read;
      pair.at = a.at;
      pair.reads = a.read.length;
    },
    async fed(i, pair) {
      // Each chunk is due when the floor's reader had read as many bytes as the chunks up to it
      // hold (the last ones, the marker, when it had read all).
      const cap = [];
      let j = 0;
      let sent = 0;
      for (const c of pair.cap) {
        sent += c.length;
        while (j < pair.read.length - 1 && pair.read[j] < sent) j++;
        cap.push({ at: pair.at[j], bytes: c });
      }
      await bare.show();
      const f0 = performance.now();
      const done = new Promise((resolve) => {
        let next = 0;
        let unparsed = cap.length;
        const parsed = () => {
          if (--unparsed === 0) resolve(performance.now());
        };
        // Every read whose moment has come goes in: those that came while the emulator was busy
        // go in together, as frames queued behind it on a socket would.
        const step = () => {
          const now = performance.now() - f0;
          while (next < cap.length && cap[next].at <= now) bare.write(cap[next++].bytes, parsed);
          if (next < cap.length) setTimeout(step, cap[next].at - now);
        };
        step();
      });
      const f1 = await within('the feed', done);
      bare.hide();
      if (!tail(bare.term).includes(`END-${i}`)) throw new Error("the feed did not reach the child's last line");
      pair.fed = f1 - f0;
      // Only the figures stay: the page's answer carries the pairs back to the benchmark.
      pair.cap = null;
      pair.read = null;
      pair.at = null;
    },
    // The relay runs the command itself: nothing echoes it, so the marker is the output's.
    async relay(i, pair) {
      await bare.show();
      const r0 = performance.now();
      ws.send(`${TIMED} seq 1 ${P.lines}; echo RELAY-END-${i}`);
      const r1 = await bare.waitForText(`RELAY-END-${i}`, waitMs());
      bare.hide();
      if (r1 === null) throw never("the relay's output");
      pair.relay = r1 - r0;
      pair.relayChild = childMs(tail(bare.term), `RELAY-END-${i}`);
    },
  };
  const forth = ['floor', 'relay', 'e2e', 'fed'];
  const back = ['e2e', 'floor', 'fed', 'relay'];
  const pairs = [];
  try {
    // Pair -1 warms the page up and is not counted: in the desktop window the first run end to
    // end took two to three times as long as those after it (the emulator's code not compiled
    // yet, its buffers not grown yet), and the legs after it never paid that.
    for (let i = -1; i < P.runs; i++) {
      const pair = {};
      for (const leg of i % 2 === 0 ? forth : back) {
        if (leg !== 'e2e' && bare === null) await setUp();
        await legs[leg](i, pair);
        if (i === -1 && leg === 'e2e') hooks.firstRun?.(pair.e2e);
      }
      if (i >= 0) pairs.push(pair);
    }
  } finally {
    ws?.close();
    bare?.dispose();
  }

  const bytes = median(pairs.map((p) => p.bytes));
  const ms = (k) => median(pairs.map((p) => p[k]));
  const mbps = (t) => (bytes / 1e6 / (t / 1000)).toFixed(1);
  // As bench_util::Pairs::summary: "0.912x (0.850-0.970, 11 pairs): 501.2 against 549.8".
  const against = (k, ours = 'e2e') => {
    const r = pairs.map((p) => p[k] / p[ours]);
    const x = {
      ratio: median(r),
      low: Math.min(...r),
      high: Math.max(...r),
      line: '',
    };
    x.line =
      `${x.ratio.toFixed(3)}x (${x.low.toFixed(3)}-${x.high.toFixed(3)}, ${r.length} pairs): ` +
      `${ms(k).toFixed(1)} against ${ms(ours).toFixed(1)} ms`;
    return x;
  };
  const goal = (x, g) => `goal >= ${g}: ${x.ratio >= g ? 'met' : 'missed'}`;
  const vsFloor = against('floor');
  const vsFed = against('fed');
  const vsRelay = against('relay');
  const report = [
    ...pairs.map(
      (p, i) =>
        `  pair ${i}: ${p.chunks} chunks${p.binary ? '' : ' (not all Uint8Array)'}, end to end ${p.e2e.toFixed(0)} ms ` +
        `(the child ran ${p.child.toFixed(0)} ms), floor ${p.floor.toFixed(0)} ms (${p.reads} reads), ` +
        `fed as they came ${p.fed.toFixed(0)} ms, ` +
        `bare relay ${p.relay.toFixed(0)} ms (the child ran ${p.relayChild.toFixed(0)} ms)`,
    ),
    `throughput: ${(bytes / 1e6).toFixed(2)} MB per run, ${pairs.length} pair(s), legs in turn`,
    `  end to end        ${mbps(ms('e2e'))} MB/s (median ${ms('e2e').toFixed(0)} ms; the child ran ${ms('child').toFixed(0)} ms)`,
    `  floor (raw pty)   ${mbps(ms('floor'))} MB/s (median ${ms('floor').toFixed(0)} ms)`,
    `  fed as they came  ${mbps(ms('fed'))} MB/s (median ${ms('fed').toFixed(0)} ms)`,
    `  bare relay        ${mbps(ms('relay'))} MB/s (median ${ms('relay').toFixed(0)} ms; the child ran ${ms('relayChild').toFixed(0)} ms)`,
    `  floor / end to end: ${vsFloor.line}; ${goal(vsFloor, 0.9)}`,
    `  fed as they came / end to end: ${vsFed.line}; ${goal(vsFed, 0.85)}`,
    `  bare relay / end to end: ${vsRelay.line}; ${goal(vsRelay, 1.2)}`,
    // How near the emulator itself comes to the floor: the most the road can reach there.
    `  floor / fed as they came (the bare emulator against the floor): ${against('floor', 'fed').line}`,
  ];
  return { pairs, bytes, vsFloor, vsFed, vsRelay, report };
}
