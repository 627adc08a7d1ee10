// Terminal output crosses from the back end to the page as bytes: 20 MB of random output (every
// byte value, escapes and broken UTF-8 included) reaches the page's bridge as Uint8Array
// payloads whose SHA-256 is the child's own, and both exit reports come after the last byte.
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';

const src = resolve(process.env.MARNEL_SRC ?? join(import.meta.dirname, '../../..'));
const STANDIN = join(src, 'tests/standins/bytes');
const SIZE = 20 * 1024 * 1024;
const check = readFileSync(join(src, 'tests/fixtures/terminal_hash_check.js'), 'utf8');

export const env = { SHELL: '/bin/bash', PATH: `${STANDIN}:${process.env.PATH}`, MARNEL_BYTES_SIZE: String(SIZE) };

export const prepare = ({ home }) => {
  writeFileSync(join(home, '.bash_profile'), `export PATH="${STANDIN}:$PATH"\n`);
};

export default async function ({ page, url, home, until, errors }) {
  await page.goto(url);
  await until('the page bridge', () => page.evaluate(() => Boolean(window.__marnelBridge)));
  const got = await page.evaluate(`(${check.trim()})(${JSON.stringify({ id: 'bytes-check', cwd: home })})`);
  const child = readFileSync(join(home, 'child.sha256'), 'utf8').trim();
  assert.equal(got.notBytes, 0, 'every payload is a Uint8Array');
  assert.equal(got.bytes, SIZE);
  assert.equal(got.hash, child, "the page's bytes are the child's");
  assert.equal(got.exits, 2);
  assert.equal(got.afterExit, 0, 'no output after an exit report');
  assert.deepEqual(errors, []);
}
