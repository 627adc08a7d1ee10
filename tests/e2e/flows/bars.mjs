// The frame of the page driven by the native menu: "menu-event" ids reach their actions (the
// new-tab guard, open folder into the empty tab, wrapping tab moves, overview, close, panel);
// the overview renames and closes on Escape; Escape in the tab bar's rename keeps the title;
// a stored windowVibrancy marks the page translucent.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { env, eventsHandled, prepareHome, savedConfig, tabs } from '../ui_fixture.mjs';

export { env };
const A = '0a0a0a0a-0000-4000-8000-00000000000a';
export const prepare = ({ home }) =>
  prepareHome(home, {
    folders: ['alpha', 'beta'],
    config: (h) => ({
      savedTabs: [{ id: A, title: 'alpha', projectPath: join(h, 'alpha') }],
      activeTabId: A,
      windowVibrancy: true,
      headerDisplayItems: ['context', 'cost'],
    }),
  });

const titles = async (page) => (await tabs(page)).map((t) => (t.active ? `*${t.title}` : t.title));

export default async function ({ page, url, home, control, until, errors }) {
  await page.setViewportSize({ width: 1200, height: 800 });
  await page.goto(url);
  await until('the saved tab', async () => (await titles(page)).join() === '*alpha');

  // The stored setting marks the page, and the page's tint takes over the background.
  assert.equal(await page.evaluate(() => document.documentElement.getAttribute('data-vibrancy')), 'true');
  assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgba(0, 0, 0, 0.07)');

  const menu = async (id, want) => {
    await control('menu', { id });
    await until(`${id} → ${want}`, async () => (await titles(page)).join() === want);
  };
  await menu('new_tab', 'alpha,*New');
  // A second empty tab is refused while one exists.
  await control('menu', { id: 'new_tab' });
  await eventsHandled(page, control, until);
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  assert.deepEqual(await titles(page), ['alpha', '*New']);

  await control('script', { service: 'dialog.open', answers: [{ value: join(home, 'beta') }] });
  await menu('open_folder', 'alpha,*beta');
  await menu('next_tab', '*alpha,beta');
  await menu('prev_tab', 'alpha,*beta');

  // Escape in the tab bar's rename field leaves the title as it was.
  const beta = (await tabs(page))[1];
  await page.locator(`[data-tab-id="${beta.id}"]`).dblclick();
  const field = page.getByLabel('Tab name');
  await field.fill('zzz');
  await field.press('Escape');
  await field.waitFor({ state: 'detached' });
  await page.waitForTimeout(700);
  assert.deepEqual(await titles(page), ['alpha', '*beta']);
  assert.ok(!savedConfig(home).savedTabs.some((t) => t.title === 'zzz'), 'the cancelled name was saved');

  // The overview: a card per tab with the context bar and no message yet; a rename there
  // reaches the tab bar; Escape closes it.
  await control('menu', { id: 'tab_overview' });
  const overview = page.getByTestId('tab-overview');
  await overview.getByText('All Sessions').waitFor();
  const card = overview.locator(`[data-tab-card="${beta.id}"]`);
  assert.match(await card.innerText(), /No messages[\s\S]*Idle/);
  assert.equal(await card.locator('[data-item="context"]').innerText(), '0%');
  // Above the translucent page the overview keeps a solid base colour.
  assert.equal(await card.evaluate((e) => getComputedStyle(e).backgroundColor), 'rgb(26, 26, 26)');
  await card.hover();
  await card.getByTitle('Edit project name').click();
  await card.getByLabel('Tab name').fill('Bee');
  await card.getByLabel('Tab name').press('Enter');
  await until('the new name in the tab bar', async () => (await titles(page)).join() === 'alpha,*Bee');
  await page.keyboard.press('Escape');
  await overview.waitFor({ state: 'detached' });

  await menu('close_tab', '*alpha');
  await page.getByTestId('side-panel').waitFor();
  await control('menu', { id: 'toggle_panel' });
  await page.getByTestId('panel-strip').waitFor();
  assert.deepEqual(errors, []);
}
