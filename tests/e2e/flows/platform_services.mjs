// The page's platform services through the test host's scripted ones, behind the real router
// and permission list: a scripted folder dialog, a cancelled one, a file watch whose notice a
// test raises, and a watch outside the granted folders refused before it starts; then the file
// access and the platform's own terminals, which are real on every host.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';

export default async function ({ page, url, home, control, until }) {
  // What the host sends, frame by frame, as the page's socket receives it (a watch's notices
  // come after the call that started it has answered).
  const frames = [];
  // Terminal output comes as binary frames; only the text frames are calls and answers.
  page.on('websocket', (ws) =>
    ws.on('framereceived', (f) => typeof f.payload === 'string' && frames.push(JSON.parse(f.payload))),
  );
  await page.goto(url);
  await until('the page to say hello', async () => (await control('status')).connected);
  const b = 'window.__marnelBridge';

  await control('script', { service: 'dialog.open', answers: [{ value: '/work/project' }] });
  const picked = await page.evaluate(
    `${b}.platform('dialog.open', { directory: true, title: 'Select Project Folder' })`,
  );
  assert.equal(picked, '/work/project');
  // The script is used up: the next dialog is cancelled.
  assert.equal(await page.evaluate(`${b}.platform('dialog.open', { directory: true })`), null);
  const asked = (await control('log')).filter((e) => e.name === 'dialog.open');
  assert.equal(asked[0].detail.title, 'Select Project Folder');
  assert.equal(asked[0].detail.directory, true);

  const watched = `${home}/.marnel/status-data.json`;
  const { id, channel } = await page.evaluate(async (path) => {
    const ch = window.__marnelBridge.channel();
    const id = await window.__marnelBridge.platform('fs.watch', { path, delayMs: 500, onEvent: ch });
    return { id, channel: ch.id };
  }, watched);
  // The interface keeps watches of its own (session events, status); this flow's is the one
  // with its id.
  const before = await control('watches');
  assert.deepEqual(
    before.filter((w) => w.id === id),
    [{ id, path: watched, recursive: false, delayMs: 500 }],
  );
  assert.equal((await control('watch', { id, paths: [watched] })).notified, 1);
  const notice = await until('the watch notice', async () =>
    frames.find((f) => f.kind === 'channel' && f.channel === channel),
  );
  assert.deepEqual(notice.item, { kind: 'modify', paths: [watched] });

  const refused = await page.evaluate(
    `${b}.platform('fs.watch', { path: '/etc/passwd', onEvent: ${b}.channel() }).catch((e) => 'refused: ' + e)`,
  );
  assert.match(refused, /^refused: /);
  // The interface may start watches of its own meanwhile; none is on the refused path.
  assert.deepEqual(
    (await control('watches')).filter((w) => w.path === '/etc/passwd'),
    [],
  );

  // File access reads and writes inside the granted trees and nothing outside them.
  mkdirSync(`${home}/.claude`, { recursive: true });
  writeFileSync(`${home}/.claude/note.txt`, 'hi');
  const text = await page.evaluate(async (path) => {
    const bytes = await window.__marnelBridge.platform('fs.read', { path });
    return String.fromCharCode(...bytes);
  }, `${home}/.claude/note.txt`);
  assert.equal(text, 'hi');
  const outside = await page.evaluate(
    `${b}.platform('fs.read', { path: '/etc/passwd' }).then(() => 'read', (e) => 'refused: ' + e)`,
  );
  assert.match(outside, /^refused: .*forbidden path: \/etc\/passwd/);

  // A terminal of the platform's own: its output is read on request, its end told.
  const run = await page.evaluate(async () => {
    const B = window.__marnelBridge;
    const pid = await B.platform('pty.spawn', { file: 'sh', args: ['-c', 'echo from-pty; exit 4'] });
    let out = '';
    for (;;) {
      const chunk = await B.platform('pty.read', { pid });
      if (chunk === null) break;
      out += String.fromCharCode(...chunk);
    }
    const code = await B.platform('pty.exitstatus', { pid });
    await B.platform('pty.kill', { pid });
    return { out, code };
  });
  assert.match(run.out, /from-pty/);
  assert.equal(run.code, 4);
}
