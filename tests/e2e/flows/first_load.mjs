// The page loads through the test host, shows its loading screen while the start-up call is
// held, a command answers over the bridge, a call's channel items arrive before its answer, and
// menu and drop events reach the page.
import assert from 'node:assert/strict';

export default async function ({ page, url, control, until, errors }) {
  await control('hold', { cmd: 'get_shell_config' });
  await page.goto(url);
  await until('the page to say hello', async () => (await control('status')).connected);

  const loading = page.getByTestId('loading-screen');
  await loading.waitFor();
  assert.match(await loading.innerText(), /Marnel[\s\S]*Loading\.\.\./);

  // Released, the start-up call answers and the loading screen makes way.
  assert.equal((await control('release', { cmd: 'get_shell_config' })).released, 1);
  await loading.waitFor({ state: 'detached' });
  // The start-up calls came back through the bridge: the interface shows its tabs.
  await page.getByTestId('tab-bar').waitFor();

  // A command round trip through the real dispatcher (defaults of a fresh HOME).
  const config = await page.evaluate(() => window.__marnelBridge.invoke('get_config', { shell: null }));
  assert.equal(config.theme, 'dark');
  const unknown = await page.evaluate(() =>
    window.__marnelBridge.invoke('no_such_command').catch((e) => `rejected: ${e}`),
  );
  assert.equal(unknown, 'rejected: Command no_such_command not found');

  // Channel items first, then the answer.
  const order = await page.evaluate(async () => {
    const b = window.__marnelBridge;
    const seen = [];
    const ch = b.channel((item) => seen.push(['item', item]));
    const n = await b.invoke('test_host_stream', { items: [1, 'two', { three: 3 }], onItem: ch });
    seen.push(['answer', n]);
    return seen;
  });
  assert.deepEqual(order, [
    ['item', 1],
    ['item', 'two'],
    ['item', { three: 3 }],
    ['answer', 3],
  ]);

  // A menu choice reaches the page as "menu-event", and a drop on the window as "drag-drop".
  await page.evaluate(() => {
    window.__menu = [];
    window.__drops = [];
    window.__marnelBridge.listen('menu-event', (e) => window.__menu.push(e.payload));
    window.__marnelBridge.listen('drag-drop', (e) => window.__drops.push(e.payload));
  });
  await control('menu', { id: 'new_tab' });
  await page.waitForFunction(() => window.__menu.length === 1);
  assert.deepEqual(await page.evaluate(() => window.__menu), ['new_tab']);
  await control('drag', { type: 'drop', paths: ['/p/a b.png'], position: { x: 10, y: 20 } });
  await page.waitForFunction(() => window.__drops.length === 1);
  assert.deepEqual(await page.evaluate(() => window.__drops), [{ paths: ['/p/a b.png'], position: { x: 10, y: 20 } }]);

  const log = await control('log');
  assert.ok(log.some((e) => e.kind === 'invoke' && e.name === 'get_config'));
  assert.deepEqual(errors, []);
}
