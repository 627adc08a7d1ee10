// Runs one flow file (its default export gets the harness) and exits non-zero when it throws.
import { pathToFileURL } from 'node:url';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { withHost } from './harness.mjs';

const file = process.argv[2];
if (!file) {
  console.error('usage: node run.mjs FLOW.mjs');
  process.exit(2);
}
const mod = await import(pathToFileURL(resolve(file)).href);
// A flow may name back-end commands it needs ({name: args}); while one of them is still a
// placeholder the flow is skipped (exit 77, which ctest counts as skipped).
for (const [cmd, args] of Object.entries(mod.requires ?? {})) {
  const home = mkdtempSync(join(tmpdir(), 'marnel-e2e-probe-'));
  const r = spawnSync(join(process.env.MARNEL_BIN ?? '', 'marnel-invoke'), [cmd, JSON.stringify(args)], {
    encoding: 'utf8',
    env: { ...process.env, HOME: home },
  });
  rmSync(home, { recursive: true, force: true });
  if (r.status !== 0 && /is not built yet/.test(r.stderr)) {
    console.log(`skipped: ${file} (${cmd} is not built yet)`);
    process.exit(77);
  }
}
try {
  await withHost(mod.default, { prepare: mod.prepare, env: mod.env, chromiumArgs: mod.chromiumArgs, hostArgs: mod.hostArgs });
  console.log(`passed: ${file}`);
} catch (e) {
  console.error(`FAILED: ${file}\n${e?.stack ?? e}`);
  process.exit(1);
}
