// Starts marnel-test-host with a temp HOME and Debian's Chromium with a fresh profile, and
// gives a flow the page, the host's control interface and a few waiting helpers.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';

const CHROMIUM_FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
];

function startHost(bin, home) {
  const child = spawn(join(bin, 'marnel-test-host'), ['--watch-stdin'], {
    env: { ...process.env, HOME: home },
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  return new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    lines.once('line', (url) => resolve({ child, url }));
    child.once('exit', (code) => reject(new Error(`marnel-test-host ended (${code}) before it printed its address`)));
  });
}

export async function withHost(flow) {
  const bin = process.env.MARNEL_BIN;
  if (!bin) throw new Error('MARNEL_BIN is not set');
  const root = mkdtempSync(join(tmpdir(), 'marnel-e2e-'));
  const home = join(root, 'home');
  const { child, url } = await startHost(bin, home);
  const u = new URL(url);
  const token = u.searchParams.get('token');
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
  const until = async (what, test, ms = 10000) => {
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
    args: CHROMIUM_FLAGS,
  });
  const errors = [];
  try {
    const page = context.pages()[0] ?? (await context.newPage());
    page.on('pageerror', (e) => errors.push(String(e)));
    await flow({ page, url, origin: u.origin, home, control, until, errors });
  } finally {
    await context.close();
    child.stdin.end();
    child.kill();
    rmSync(root, { recursive: true, force: true });
  }
}
