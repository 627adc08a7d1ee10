// Where the page's time goes while `seq 1 N` streams into a shell pane: pairs of one run end to
// end and one direct feed of the same chunks (five pairs; MARNEL_PROFILE_PAIRS), each under the
// page's CPU profiler, with a timeline of what the page received and acknowledged. Prints, per
// pair, when the first and last bytes came, how long the child ran (and how much of that on a
// processor: the rest it waited, for the terminal's reader or for a processor) and how long the
// page held a full window (the back end then holds the child back); then the main thread's time
// summed over the pairs by kind of work: parsing in the emulator, drawing, the bridge and pane,
// the browser's own work (tasks, messages, style, layout, paint, the compositor's frames),
// garbage collection, idle. The page is the shipped (minified) one; its positions are read
// through source maps of an identical build. MARNEL_PROFILE_OUT=dir keeps the raw profiles
// (.cpuprofile, for Chromium's DevTools) there; MARNEL_PROFILE_DOM=1 takes WebGL away, so the
// emulator draws with its DOM renderer; MARNEL_PROFILE_WINDOW=N opens the back end's window on
// the shell pane at N bytes, to see what another window would change. The browser is driven as
// in terminal_bench.mjs (bare_page.mjs), so the socket's frames are not copied to DevTools.
import { withHostPage } from './bare_page.mjs';
import { hostOptions, openShellPane } from './shell_page.mjs';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

const SRC = resolve(import.meta.dirname, '../..');
const UI = join(SRC, 'ui');
const { SourceMapConsumer } = createRequire(join(UI, 'package.json'))('source-map-js');
const LINES = Number(process.env.MARNEL_PROFILE_LINES ?? 500_000);
const OUT = process.env.MARNEL_PROFILE_OUT;
const DOM = process.env.MARNEL_PROFILE_DOM === '1';
const PAIRS = Number(process.env.MARNEL_PROFILE_PAIRS ?? 5);
// The back end's window on the shell pane: the page's own, as its source says, or the one asked.
const pageWindow = /export const OUTPUT_WINDOW = ([0-9* ]+);/.exec(
  readFileSync(join(UI, 'src/terminal/ptyClient.ts'), 'utf8'),
)[1];
const WINDOW = Number(process.env.MARNEL_PROFILE_WINDOW) || Function(`return ${pageWindow}`)();

// ---- source positions: bundle → package file → original source

function buildMaps() {
  const out = mkdtempSync(join(tmpdir(), 'marnel-profile-maps-'));
  const env = { ...process.env, MARNEL_UI_OUT: out };
  execFileSync('npx', ['vite', 'build', '--sourcemap', 'hidden'], { cwd: UI, env, stdio: 'ignore' });
  return out;
}

class Positions {
  constructor(dir) {
    this.dir = join(dir, 'assets');
    this.bundles = new Map(); // asset name → consumer
    for (const f of readdirSync(join(dir, 'assets')))
      if (f.endsWith('.js.map'))
        this.bundles.set(
          f.slice(0, -4),
          new SourceMapConsumer(JSON.parse(readFileSync(join(dir, 'assets', f), 'utf8'))),
        );
    this.inner = new Map(); // package file → consumer of its own map, or null
    this.cache = new Map();
  }
  // The original source file of a profile frame (url, 0-based line and column), or null.
  source(url, line, column) {
    const key = `${url}:${line}:${column}`;
    if (this.cache.has(key)) return this.cache.get(key);
    let found = null;
    const c = this.bundles.get(url.split('/').pop());
    if (c) {
      const p = c.originalPositionFor({ line: line + 1, column });
      if (p.source) {
        found = p.source;
        const inner = this.innerMap(p.source);
        if (inner) {
          const q = inner.originalPositionFor({ line: p.line, column: p.column });
          if (q.source) found = `${p.source} → ${q.source}`;
        }
      }
    }
    this.cache.set(key, found);
    return found;
  }
  innerMap(source) {
    if (!source.includes('node_modules')) return null;
    if (!this.inner.has(source)) {
      let m = null;
      try {
        m = new SourceMapConsumer(JSON.parse(readFileSync(`${resolve(this.dir, source)}.map`, 'utf8')));
      } catch {
        // No map of its own beside the package file: its frames are named by that file.
      }
      this.inner.set(source, m);
    }
    return this.inner.get(source);
  }
}

// The kind of work a source file does.
function kind(source) {
  if (!source) return null;
  if (/addon-webgl|\/renderer\/|RenderService|CharAtlas|TextureAtlas|RenderDebouncer/.test(source)) return 'drawing';
  if (/\/xterm\/.*(\/common\/|EscapeSequenceParser|InputHandler|Buffer|TextDecoder|WriteBuffer)/.test(source))
    return 'parsing';
  if (/@xterm\//.test(source)) return 'emulator, other';
  if (/\/src\/(bridge|terminal)\//.test(source)) return 'bridge and pane';
  if (/node_modules\/(react|react-dom|scheduler|zustand)\//.test(source)) return 'react';
  return 'page, other';
}

// Self time of a profile by kind: a native frame counts for the nearest caller with a source.
function summarise(profile, pos) {
  const nodes = new Map(profile.nodes.map((n) => [n.id, n]));
  const parent = new Map();
  for (const n of profile.nodes) for (const c of n.children ?? []) parent.set(c, n.id);
  const kindOf = new Map();
  const of = (id) => {
    if (kindOf.has(id)) return kindOf.get(id);
    const n = nodes.get(id);
    const f = n.callFrame;
    let k = null;
    if (f.functionName === '(idle)') k = 'idle';
    else if (f.functionName === '(garbage collector)') k = 'garbage collection';
    else if (f.functionName === '(program)') k = 'browser (tasks, messages, layout, paint)';
    else if (f.functionName === '(root)') k = 'browser (tasks, messages, layout, paint)';
    else if (f.url) k = kind(pos.source(f.url, f.lineNumber, f.columnNumber)) ?? 'page, other';
    if (k === null) k = parent.has(id) ? of(parent.get(id)) : 'browser (tasks, messages, layout, paint)';
    kindOf.set(id, k);
    return k;
  };
  const ms = new Map();
  const deltas = profile.timeDeltas;
  for (let i = 0; i < profile.samples.length; i++) {
    const dt = (deltas[i + 1] ?? 0) / 1000;
    const k = of(profile.samples[i]);
    ms.set(k, (ms.get(k) ?? 0) + dt);
  }
  const total = (profile.endTime - profile.startTime) / 1000;
  return { total, ms };
}

function report(title, wall, { total, ms }) {
  const lines = [`${title}: ${wall.toFixed(0)} ms (profile ${total.toFixed(0)} ms)`];
  for (const [k, v] of [...ms].sort((a, b) => b[1] - a[1]))
    if (v >= 1)
      lines.push(`  ${k.padEnd(42)} ${v.toFixed(0).padStart(6)} ms  ${((100 * v) / total).toFixed(0).padStart(3)} %`);
  return lines;
}

// ---- the page side: one run end to end with a timeline, one direct feed

const pageRun = (P) =>
  (async () => {
    const T = window.__marnelTest;
    const B = window.__marnelBridge;
    const event = `pty-output-${P.shell}`;
    const log = [];
    const flow = B.flow.bind(B);
    B.flow = (e, m) => {
      if (e === event && 'consumed' in m) log.push(['ack', performance.now(), m.consumed]);
      return flow(e, m);
    };
    const cap = [];
    const stop = B.listen(event, (e) => {
      cap.push(e.payload);
      log.push(['in', performance.now(), e.payload.length]);
    });
    const t0 = performance.now();
    // The shell reports how long the child took (it finishes once its last write is taken).
    const command = `TIMEFORMAT='child %R s (cpu %U user %S sys)'; time seq 1 ${P.lines}; echo END-$((${P.i}+0))\n`;
    await B.invoke('pty_write', { id: P.shell, data: command });
    const t1 = await T.waitForText(P.shell, `END-${P.i}`, 300000);
    const m = /child ([0-9.]+) s \(cpu ([0-9.]+) user ([0-9.]+) sys\)\s*END-/.exec(T.terminalText(P.shell).slice(-400));
    const child = m ? Number(m[1]) * 1000 : NaN;
    const childCpu = m ? (Number(m[2]) + Number(m[3])) * 1000 : NaN;
    stop();
    B.flow = flow;
    window.__profileChunks = cap;
    return { t0, t1, child, childCpu, log, chunks: cap.length, bytes: cap.reduce((n, c) => n + c.length, 0) };
  })();

// From the page's log: how long what the page had not acknowledged filled the window (the back
// end then holds the child back until half of it is free).
function timeline(r, window) {
  let got = 0;
  let acked = 0;
  let full = 0;
  let last = r.t0;
  let arrivals = 0;
  let firstIn = null;
  let lastIn = null;
  let held = false;
  for (const [what, t, n] of r.log) {
    if (held) full += t - last;
    last = t;
    if (what === 'in') {
      got += n;
      arrivals++;
      firstIn ??= t;
      lastIn = t;
    } else acked += n;
    if (got - acked >= window) held = true;
    else if (got - acked <= window / 2) held = false;
  }
  const at = (t) => (t - r.t0).toFixed(0);
  return [
    `  first byte after ${at(firstIn)} ms, last byte at ${at(lastIn)} ms, marker parsed at ${at(r.t1)} ms`,
    `  the child ran ${r.child.toFixed(0)} ms, ${r.childCpu.toFixed(0)} ms of it on a processor`,
    `  ${arrivals} output events, ${r.log.length - arrivals} acknowledgements; the window was full for ${full.toFixed(0)} ms`,
  ];
}

// Adds one profile's figures by kind into a sum.
function add(sum, { total, ms }) {
  sum.total = (sum.total ?? 0) + total;
  for (const [k, v] of ms) sum.ms.set(k, (sum.ms.get(k) ?? 0) + v);
}

async function profile(host) {
  const { page } = host;
  const { shell, renderer } = await openShellPane(host);
  const cdp = { send: page.cdp };
  await cdp.send('Profiler.enable');
  await cdp.send('Profiler.setSamplingInterval', { interval: 100 });
  const pos = new Positions(maps);
  if (process.env.MARNEL_PROFILE_WINDOW)
    await page.evaluate(({ id, w }) => window.__marnelBridge.flow(`pty-output-${id}`, { window: w }), {
      id: shell,
      w: WINDOW,
    });
  // One run to warm up, then the profiled pairs.
  await page.evaluate(pageRun, { shell, lines: LINES, i: 0 });
  const sums = { e2e: { ms: new Map() }, direct: { ms: new Map() } };
  const walls = { e2e: [], direct: [] };
  const lines = [];
  for (let i = 1; i <= PAIRS; i++) {
    await cdp.send('Profiler.start');
    const r = await page.evaluate(pageRun, { shell, lines: LINES, i });
    const e2e = (await cdp.send('Profiler.stop')).profile;
    add(sums.e2e, summarise(e2e, pos));
    walls.e2e.push(r.t1 - r.t0);
    await cdp.send('Profiler.start');
    const direct = await page.evaluate(async (id) => {
      const f0 = performance.now();
      await Promise.all(window.__profileChunks.map((c) => window.__marnelTest.feedTerminal(id, c)));
      return performance.now() - f0;
    }, shell);
    const dp = (await cdp.send('Profiler.stop')).profile;
    add(sums.direct, summarise(dp, pos));
    walls.direct.push(direct);
    const size = `${r.chunks} chunks, ${(r.bytes / 1e6).toFixed(2)} MB`;
    lines.push(`pair ${i}: end to end ${(r.t1 - r.t0).toFixed(0)} ms (${size}), direct ${direct.toFixed(0)} ms`);
    lines.push(...timeline(r, WINDOW));
    if (OUT) {
      mkdirSync(OUT, { recursive: true });
      writeFileSync(join(OUT, `end_to_end_${i}.cpuprofile`), JSON.stringify(e2e));
      writeFileSync(join(OUT, `direct_${i}.cpuprofile`), JSON.stringify(dp));
      writeFileSync(join(OUT, `end_to_end_${i}_timeline.json`), JSON.stringify(r.log));
    }
  }
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const ratio = median(walls.e2e.map((e, i) => walls.direct[i] / e));
  console.log(
    `renderer: ${renderer}; seq 1 ${LINES}; ${PAIRS} pairs; direct / end to end ${ratio.toFixed(2)} (median of pairs)`,
  );
  for (const l of lines) console.log(l);
  console.log('main thread, summed over the pairs:');
  for (const l of report(
    'end to end',
    walls.e2e.reduce((a, b) => a + b, 0),
    sums.e2e,
  ))
    console.log(l);
  for (const l of report(
    'direct feed of the same chunks',
    walls.direct.reduce((a, b) => a + b, 0),
    sums.direct,
  ))
    console.log(l);
}

const maps = buildMaps();
try {
  await withHostPage(profile, hostOptions({ dom: DOM }));
} finally {
  rmSync(maps, { recursive: true, force: true });
}
