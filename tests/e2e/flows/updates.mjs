// Updates against a feed on 127.0.0.1 with key pairs made by minisign for this run: the menu's
// check reports every outcome with its text, a package that does not verify (another key, a
// changed file, a changed trusted comment) is never put in place, and a good one replaces the
// program and the page restarts it. The start's silent check shows nothing.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { chmodSync, mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';

const feed = { body: '{}', requests: 0 };
const files = new Map();
let base;
let dir;
const b64 = (text) => Buffer.from(text).toString('base64');

export async function prepare({ root }) {
  dir = join(root, 'release');
  mkdirSync(join(root, 'app'), { recursive: true });
  mkdirSync(dir);
  for (const k of ['good', 'other']) {
    execFileSync('minisign', ['-G', '-W', '-p', join(dir, `${k}.pub`), '-s', join(dir, `${k}.key`)], {
      stdio: 'ignore',
    });
  }
  writeFileSync(join(root, 'app', 'marnel'), '#!/bin/sh\necho 0.1.51\n');
  chmodSync(join(root, 'app', 'marnel'), 0o755);

  const server = createServer((req, res) => {
    if (req.url === '/latest.json') {
      feed.requests++;
      res.writeHead(200, { 'Content-Type': 'application/json' });
      return res.end(feed.body);
    }
    const f = files.get(req.url);
    if (!f) return res.writeHead(404).end();
    res.writeHead(200, { 'Content-Length': f.length });
    res.end(f);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  server.unref();
  base = `http://127.0.0.1:${server.address().port}`;
}

export const hostArgs = ({ root }) => [
  '--update-feed',
  `${base}/latest.json`,
  '--update-key',
  b64(readFileSync(join(dir, 'good.pub'), 'utf8')),
  '--update-program',
  join(root, 'app', 'marnel'),
];

// A package signed by `key`; `served` is what the server then hands out under its address.
function release(name, { key = 'good', served, trusted } = {}) {
  const pkg = Buffer.concat([
    Buffer.from(`#!/bin/sh\necho 0.2.0 ${name}\n#`),
    randomBytes(200000).map((b) => (b === 10 ? 32 : b)),
  ]);
  const file = join(dir, `${name}.bin`);
  writeFileSync(file, pkg);
  execFileSync(
    'minisign',
    ['-S', '-s', join(dir, `${key}.key`), '-m', file, '-x', `${file}.minisig`, '-t', `marnel 0.2.0 ${name}`],
    { stdio: 'ignore' },
  );
  let sig = readFileSync(`${file}.minisig`, 'utf8');
  if (trusted) sig = sig.replace(/^trusted comment: .*$/m, `trusted comment: ${trusted}`);
  files.set(`/${name}.bin`, served ? served(pkg) : pkg);
  return { pkg, signature: b64(sig), url: `${base}/${name}.bin` };
}

const platforms = (r) =>
  JSON.stringify({
    version: '0.2.0',
    notes: 'Faster',
    pub_date: '2025-01-02T03:04:05Z',
    platforms: { 'linux-x86_64': { url: r.url, signature: r.signature } },
  });

export default async function ({ page, url, root, control, until }) {
  const program = join(root, 'app', 'marnel');
  const before = readFileSync(program);
  const messages = async () => (await control('log')).filter((e) => e.name === 'dialog.message').map((e) => e.detail);

  feed.body = JSON.stringify({ version: '0.1.51', url: `${base}/none`, signature: 'x' });
  await page.goto(url);
  await until('the silent check at start', async () => feed.requests >= 1);

  const cases = [
    [
      'version not newer than ours',
      () => JSON.stringify({ version: '0.1.51', url: `${base}/none`, signature: 'x' }),
      "You're using the latest version.",
      'No Updates',
      'info',
    ],
    [
      'a feed that is not JSON',
      () => '<html>Not Found</html>',
      /^Failed to check for updates: The update feed is not valid JSON: /,
      'Update Error',
      'error',
    ],
    [
      'no entry for this platform',
      () => JSON.stringify({ version: '0.2.0', platforms: { 'windows-x86_64': { url: `${base}/w`, signature: 'x' } } }),
      'Failed to check for updates: the platform `linux-x86_64` was not found on the response `platforms` object',
      'Update Error',
      'error',
    ],
    [
      'signed with another key',
      () => platforms(release('other-key', { key: 'other' })),
      /^Update failed: The update was signed with the key [0-9A-F]{16}, not with the program's update key [0-9A-F]{16}$/,
      'Update Error',
      'error',
    ],
    [
      'a file changed after signing',
      () => platforms(release('tampered', { served: (p) => Buffer.concat([p, Buffer.from('!')]) })),
      "Update failed: The update's signature does not match the downloaded file",
      'Update Error',
      'error',
    ],
    [
      'a changed trusted comment',
      () => platforms(release('comment', { trusted: 'marnel 9.9.9' })),
      "Update failed: The trusted comment of the update's signature does not match its signature",
      'Update Error',
      'error',
    ],
  ];
  for (const [name, body, text, title, kind] of cases) {
    await control('reset', {});
    await control('script', { service: 'dialog.ask', answers: [{ value: true }] });
    feed.body = body();
    await control('menu', { id: 'check_updates' });
    const [shown] = await until(`the outcome of "${name}"`, async () => {
      const m = await messages();
      return m.length > 0 && m;
    });
    if (text instanceof RegExp) assert.match(shown.message, text, name);
    else assert.equal(shown.message, text, name);
    assert.equal(shown.title, title, name);
    assert.equal(shown.kind, kind, name);
    assert.deepEqual(readFileSync(program), before, `${name}: the program is untouched`);
    assert.deepEqual(readdirSync(join(root, 'app')), ['marnel'], `${name}: no download left beside the program`);
  }
  // Asked before each refused install, with the offered version.
  const asked = (await control('log')).filter((e) => e.name === 'dialog.ask');
  assert.equal(asked[0].detail.message, 'New version 0.2.0 is available. Update now?');
  assert.deepEqual([asked[0].detail.okLabel, asked[0].detail.cancelLabel], ['Update', 'Later']);

  // "Later" leaves everything as it was.
  const good = release('good');
  feed.body = platforms(good);
  await control('reset', {});
  await control('script', { service: 'dialog.ask', answers: [{ value: false }] });
  await control('menu', { id: 'check_updates' });
  await until('the question', async () => (await control('log')).some((e) => e.name === 'dialog.ask'));
  assert.deepEqual(readFileSync(program), before, 'Later: the program is untouched');
  await control('reset', {});
  await control('script', { service: 'dialog.ask', answers: [{ value: true }] });
  await control('menu', { id: 'check_updates' });
  await until('the restart after the install', async () =>
    (await control('log')).some((e) => e.name === 'process.restart'),
  );
  assert.deepEqual(readFileSync(program), good.pkg);
  assert.equal(statSync(program).mode & 0o777, 0o755);
  assert.deepEqual(readdirSync(join(root, 'app')), ['marnel']);
  assert.deepEqual(await messages(), []);
}
