// Runs one flow file (its default export gets the harness) and exits non-zero when it throws.
import { pathToFileURL } from 'node:url';
import { resolve } from 'node:path';
import { withHost } from './harness.mjs';

const file = process.argv[2];
if (!file) {
  console.error('usage: node run.mjs FLOW.mjs');
  process.exit(2);
}
const mod = await import(pathToFileURL(resolve(file)).href);
try {
  await withHost(mod.default, {
    prepare: mod.prepare,
    env: mod.env,
    chromiumArgs: mod.chromiumArgs,
    hostArgs: mod.hostArgs,
  });
  console.log(`passed: ${file}`);
} catch (e) {
  console.error(`FAILED: ${file}\n${e?.stack ?? e}`);
  process.exit(1);
}
