// Page script of both echo benchmarks (bench/page/terminal_bench.mjs in Chromium through the test
// host, bench/desktop/terminal_window_bench.cpp in the real window): keys typed into the agent's
// pane, each timed from the key to its echo parsed, while `yes` floods the shell pane (or with
// the shell idle when P.flood is false). The flood runs until the last key has echoed, is then
// stopped, and once its end has been parsed, what the shell pane's emulator was handed is held
// against what the bridge brought that pane: the same bytes in the same order, none lost.
// Called with { tab, shell, keys, flood, budgetMs } and, from the window benchmark, hooks
// { before(key), after(key, t0, t1) } (its trace, awaited); answers { lat, shown, whole, report }
// (`whole`: null when the page has no output record to hold against, as an older page).
// With budgetMs (the suite's small run) each state is waited for as long as the budget lets,
// and one that has not come by then fails with "too slow to measure: ...".
// Its runners put the text whole into a call as the function to call, so the file is that one
// declaration and nothing else.
/* exported floodEcho */
async function floodEcho(P, hooks = {}) {
  const T = window.__marnelTest;
  const B = window.__marnelBridge;
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const end = performance.now() + (P.budgetMs ?? Infinity);
  const waitMs = () => (P.budgetMs === undefined ? 300000 : Math.max(0, end - performance.now()));
  const never = (what) =>
    new Error(
      P.budgetMs !== undefined && performance.now() >= end
        ? `too slow to measure: ${what} had not come when the run's budget ran out`
        : `${what} never came`,
    );
  const label = P.flood === false ? 'idle' : 'flood';

  // What the bridge brings the shell pane and what its emulator is handed, from here on, each as
  // a running digest (count and hash), so that the check keeps no copy of a flood. A page without
  // the record (an older one) gets its bytes counted only.
  const recording = typeof T.recordOutput === 'function';
  const brought = recording ? T.newDigest() : { bytes: 0 };
  const stopBrought = B.listen(`pty-output-${P.shell}`, (e) => {
    if (recording) T.digestAdd(brought, e.payload);
    else brought.bytes += e.payload.length;
  });
  if (recording) T.recordOutput(P.shell);
  let floodStart = 0;
  if (P.flood !== false) {
    await B.invoke('pty_write', { id: P.shell, data: 'yes\n' });
    if ((await T.waitForText(P.shell, 'y\ny\ny', waitMs())) === null) throw never('the flood');
    floodStart = performance.now();
    // The user comes to type into a page that has been taking the flood for a while, past the
    // time the page counts them as still typing (ui/src/terminal/typing.ts).
    await sleep(2000);
  }

  const lat = [];
  for (let k = 0; k < P.keys; k++) {
    const key = `${label[0]}${k}q`;
    await hooks.before?.(key);
    const t0 = performance.now();
    T.typeInto(P.tab, key);
    const t1 = await T.waitForText(P.tab, key, 5000);
    lat.push(t1 === null ? Infinity : t1 - t0);
    await hooks.after?.(key, t0, t1);
    // Ends the line, so the next key never wraps across two screen lines.
    T.typeInto(P.tab, '\r');
    await sleep(50);
  }

  let shown = null;
  let whole = null;
  if (P.flood !== false) {
    // The flood stops with Ctrl+C; the shell then prints the marker, which comes after the last
    // of the flood (only the output says FLOOD-2-END, the echoed command line does not).
    const floodMs = performance.now() - floodStart;
    await B.invoke('pty_write', { id: P.shell, data: '\x03' });
    await B.invoke('pty_write', { id: P.shell, data: 'echo FLOOD-$((1+1))-END\n' });
    const ended = await T.waitForText(P.shell, 'FLOOD-2-END', waitMs());
    if (ended === null) throw never("the flood's end");
    stopBrought();
    shown = { mb: brought.bytes / 1e6, s: (ended - floodStart) / 1000, floodS: floodMs / 1000 };
    if (recording) {
      const handed = T.recordedOutput(P.shell);
      whole = { same: handed.bytes === brought.bytes && handed.hash === brought.hash, brought, handed };
    }
  } else {
    stopBrought();
  }

  const hex = (d) => d.hash.toString(16);
  const report = [
    `echo ${P.flood === false ? 'idle' : 'while yes runs'}: median ${median(lat).toFixed(0)} ms, ` +
      `max ${Math.max(...lat).toFixed(0)} ms over ${lat.length} keys${P.flood === false ? '' : ' (target: max <= 150)'}`,
  ];
  if (shown)
    report.push(
      `  the flood: ${shown.mb.toFixed(1)} MB brought to the shell pane in ${shown.floodS.toFixed(1)} s of typing, ` +
        `all of it parsed ${shown.s.toFixed(1)} s after the flood began`,
    );
  if (whole)
    report.push(
      whole.same
        ? `  every byte of the flood reached the emulator in order (${whole.handed.bytes} bytes, FNV-1a ${hex(whole.handed)})`
        : `  the emulator was handed ${whole.handed.bytes} bytes (FNV-1a ${hex(whole.handed)}), ` +
            `the bridge brought ${whole.brought.bytes} (FNV-1a ${hex(whole.brought)})`,
    );
  else if (shown) report.push('  (this page keeps no record of what its emulators are handed: not checked)');
  return { lat, shown, whole, report };
}
