// Life on a desktop session: one instance, the tray icon and its menu, notifications,
// the autostart entry and the taskbar hint, with the real application on a private
// session bus whose status area and notification service are fakes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, realpathSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  launchApp,
  startXvfb,
  startSessionBus,
  startDesktopSession,
  waitFor,
  bridge,
  binary,
  processAlive,
  childProcesses,
  windowHost,
  cleanup,
} from './harness.js';

let xvfb, bus, desktop, app, driver, config;
const serverDir = mkdtempSync(join(tmpdir(), 'qs-sleeper-'));
// Stands in for the usage server: a child the exit handling must end.
const sleeper = join(serverDir, 'server.py');
writeFileSync(sleeper, 'import time\ntime.sleep(600)\n');

before(async () => {
  xvfb = await startXvfb();
  bus = await startSessionBus();
  desktop = await startDesktopSession(bus.address);
  config = mkdtempSync(join(tmpdir(), 'qs-config-'));
  app = await launchApp({
    display: xvfb.display,
    env: {
      DBUS_SESSION_BUS_ADDRESS: bus.address,
      XDG_CONFIG_HOME: config,
      GAUGEWELL_PYTHON: '/usr/bin/python3',
      GAUGEWELL_SERVER: sleeper,
    },
  });
  driver = app.driver;
});
after(async () => {
  await app?.stop();
  desktop?.stop();
  bus?.stop();
  xvfb?.stop();
  cleanup(config);
  cleanup(serverDir);
});

const visibility = () => driver.executeScript('return document.visibilityState');
async function hideDashboard() {
  assert.deepEqual(await bridge(driver, 'window|hide'), { ok: null });
  await waitFor(async () => (await visibility()) === 'hidden', { what: 'dashboard hidden' });
}
const dashboardShown = () => waitFor(async () => (await visibility()) === 'visible', { what: 'dashboard shown' });

const trayItem = () => waitFor(() => desktop.events.find((e) => e.event === 'item'), { what: 'tray icon registered' });
const trayProperties = async () => (await desktop.request({ properties: true })).properties;
async function clickTrayItem(label) {
  const { menu } = await desktop.request({ menu: true });
  const item = menu.find((entry) => entry.label === label);
  assert.ok(item, `menu item ${label} in ${JSON.stringify(menu)}`);
  await desktop.request({ click: item.id });
}

test('a second start shows the running dashboard and ends at once with status 0', async () => {
  await hideDashboard();
  const second = spawn(binary, [], {
    env: {
      ...process.env,
      DISPLAY: xvfb.display,
      DBUS_SESSION_BUS_ADDRESS: bus.address,
      XDG_DATA_HOME: join(app.home, 'data'),
      XDG_CACHE_HOME: join(app.home, 'cache'),
      GAUGEWELL_PYTHON: '/usr/bin/python3',
      GAUGEWELL_SERVER: sleeper,
    },
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  let output = '';
  second.stdout.on('data', (chunk) => (output += chunk));
  const [code, signal] = await new Promise((done) => second.once('exit', (...result) => done(result)));
  assert.equal(code, 0, `second start ended with ${code ?? signal}`);
  assert.match(output, /running already/);
  await dashboardShown();
  // The running program kept its own usage server and gained no window.
  assert.equal(childProcesses(app.appPid).filter(({ argv }) => argv.includes(sleeper)).length, 1);
  assert.deepEqual(await bridge(driver, 'window|get_all_windows'), { ok: ['main'] });
});

test('the tray icon shows the orb until there are figures', async () => {
  const item = await trayItem();
  assert.match(item.path, /^\/org\/ayatana\/NotificationItem\//);
  const properties = await trayProperties();
  assert.equal(properties.Status, 'Active');
  // Themed names, which every status area looks up; a build tree adds the folder of its own icons.
  assert.equal(properties.IconName, 'com.quotasphere.desktop');
  assert.equal(properties.AttentionIconName, 'com.quotasphere.desktop-attention');
  for (const name of [properties.IconName, properties.AttentionIconName]) {
    for (const file of [`${name}.svg`, `hicolor/scalable/apps/${name}.svg`]) {
      assert.ok(existsSync(join(properties.IconThemePath, file)), `${file} in ${properties.IconThemePath}`);
    }
  }
  // This server sends nothing: no figures, no gauge (desktop-preferences.test.js draws one).
  assert.equal(properties.Title, 'Quotasphere');
});

test('the tray menu shows the dashboard and asks the dashboard to pop a widget out', async () => {
  await trayItem();
  const { menu } = await desktop.request({ menu: true });
  assert.deepEqual(
    menu.map((entry) => entry.label),
    ['Show dashboard', 'Pop out Claude', 'Pop out Codex', 'Pop out Antigravity', 'Quit Quotasphere'],
  );

  await hideDashboard();
  await clickTrayItem('Show dashboard');
  await dashboardShown();

  // The dashboard's document hears the same toggle as its orbs' pop-out buttons.
  await driver.executeScript(`window.trayEvents = [];
    window.addEventListener('quotasphere:tray', (event) => window.trayEvents.push(event.detail));`);
  for (const provider of ['Claude', 'Codex', 'Antigravity']) await clickTrayItem(`Pop out ${provider}`);
  const heard = await waitFor(async () => {
    const events = await driver.executeScript('return window.trayEvents');
    return events.length === 3 && events;
  }, { what: 'three pop-out events' });
  assert.deepEqual(heard, [
    { action: 'pop_out', provider: 'claude' },
    { action: 'pop_out', provider: 'codex' },
    { action: 'pop_out', provider: 'antigravity' },
  ]);
  // ...and toggles the widgets open.
  await waitFor(async () => {
    const { ok: labels } = await bridge(driver, 'window|get_all_windows');
    return ['widget-claude', 'widget-codex', 'widget-antigravity'].every((label) => labels.includes(label));
  }, { what: 'the three widgets' });
});

test('the tray menu offers each account the dashboard reports, and lets them go', async () => {
  await trayItem();
  const labels = async () => (await desktop.request({ menu: true })).menu.map((entry) => entry.label);
  const accounts = [{ id: 'claude:work', provider: 'claude', label: 'Work' }];
  assert.deepEqual(await bridge(driver, 'set_tray_accounts', { accounts }), { ok: null });
  const withWork = await waitFor(async () => {
    const now = await labels();
    return now.includes('Pop out Claude (Work)') && now;
  }, { what: "the Work account's item" });
  assert.deepEqual(withWork, [
    'Show dashboard', 'Pop out Claude', 'Pop out Codex', 'Pop out Antigravity', 'Pop out Claude (Work)', 'Quit Quotasphere',
  ]);

  // The listener of the test before may be there already.
  await driver.executeScript(`if (!window.trayEvents) window.addEventListener('quotasphere:tray', (event) => window.trayEvents.push(event.detail));
    window.trayEvents = [];`);
  await clickTrayItem('Pop out Claude (Work)');
  const heard = await waitFor(async () => {
    const events = await driver.executeScript('return window.trayEvents');
    return events.length > 0 && events;
  }, { what: "the Work account's pop-out event" });
  assert.deepEqual(heard, [{ action: 'pop_out', provider: 'claude:work' }]);

  assert.deepEqual(await bridge(driver, 'set_tray_accounts', { accounts: [] }), { ok: null });
  await waitFor(async () => !(await labels()).includes('Pop out Claude (Work)'), { what: 'the item gone' });
  assert.deepEqual(await labels(), ['Show dashboard', 'Pop out Claude', 'Pop out Codex', 'Pop out Antigravity', 'Quit Quotasphere']);
});

test('notify raises exactly one notification, replaced by its id; a click on it shows the dashboard', async () => {
  const before = desktop.notifications().length;
  const first = { id: 'claude-primary-low', title: 'Claude', body: 'Claude: 18 % left in the 5-hour window, resets in 1:42', sound: true };
  assert.deepEqual(await bridge(driver, 'notify', first), { ok: null });
  const [shown] = await waitFor(() => {
    const now = desktop.notifications().slice(before);
    return now.length > 0 && now;
  }, { what: 'a notification' });
  assert.equal(shown.summary, first.title);
  assert.equal(shown.body, first.body);
  assert.equal(shown.app, 'Quotasphere');
  assert.equal(shown.replaces, 0);
  assert.equal(shown.hints['sound-name'], 'message-new-instant');
  assert.equal(shown.hints['desktop-entry'], 'com.quotasphere.desktop');
  assert.deepEqual(shown.actions.slice(0, 1), ['default']);

  // The same id replaces it; another id is a notification of its own, without a sound.
  assert.deepEqual(await bridge(driver, 'notify', { ...first, body: 'Claude: 12 % left' }), { ok: null });
  assert.deepEqual(await bridge(driver, 'notify', { id: 'codex-primary-soon', title: 'Codex', body: 'resets soon', sound: false }), { ok: null });
  const all = await waitFor(() => {
    const now = desktop.notifications().slice(before);
    return now.length >= 3 && now;
  }, { what: 'two more notifications' });
  assert.equal(all.length, 3);
  assert.equal(all[1].replaces, shown.id);
  assert.equal(all[1].body, 'Claude: 12 % left');
  assert.equal(all[2].replaces, 0);
  assert.notEqual(all[2].id, shown.id);
  assert.equal(all[2].hints['sound-name'], undefined);
  assert.equal(all[2].hints['suppress-sound'], true);

  await hideDashboard();
  await desktop.request({ invoke: shown.id });
  await dashboardShown();
});

test('notify calls with one id made before the service answers show one notification, the latest replacing it', async () => {
  const before = desktop.notifications().length;
  // A desktop slow to answer, so all three come while the first is on its way.
  await desktop.request({ notify_delay_ms: 400 });
  try {
    // Three calls in one go, as a burst of snapshots could make them: none waits for an answer.
    const replies = await driver.executeAsyncScript(`
      const done = arguments[0];
      const post = (body) => window.webkit.messageHandlers.quotasphere.postMessage(
        { cmd: 'notify', args: { id: 'antigravity-primary-low', title: 'Antigravity quota low', body, sound: false } });
      Promise.all([post('first'), post('second'), post('third')]).then(done, (e) => done(String(e)));`);
    assert.deepEqual(replies, [{ ok: null }, { ok: null }, { ok: null }]);
    await waitFor(() => desktop.notifications().length >= before + 2, { what: 'the notifications' });
    await new Promise((done) => setTimeout(done, 1500)); // the point: and no more after them
    const shown = desktop.notifications().slice(before);
    assert.deepEqual(
      shown.map((n) => [n.body, n.replaces === 0 ? 'new' : n.replaces === shown[0].id ? 'replaces the first' : n.replaces]),
      [['first', 'new'], ['third', 'replaces the first']],
    );
  } finally {
    await desktop.request({ notify_delay_ms: 0 });
  }
});

test('set_autostart writes and removes the autostart entry; a build tree\'s start-up call writes none', async () => {
  const entry = join(config, 'autostart', 'com.quotasphere.desktop.desktop');
  assert.deepEqual(await bridge(driver, 'set_autostart', { enabled: true, initial: true }), { ok: null });
  assert.equal(existsSync(entry), false);

  assert.deepEqual(await bridge(driver, 'set_autostart', { enabled: true, initial: false }), { ok: null });
  const text = readFileSync(entry, 'utf8');
  assert.match(text, /^\[Desktop Entry\]\n/);
  assert.ok(text.includes(`\nExec=${realpathSync(binary)}\n`), text);
  execFileSync('desktop-file-validate', [entry]);

  assert.deepEqual(await bridge(driver, 'set_autostart', { enabled: false, initial: true }), { ok: null });
  assert.equal(existsSync(entry), true);
  assert.deepEqual(await bridge(driver, 'set_autostart', { enabled: false, initial: false }), { ok: null });
  assert.equal(existsSync(entry), false);
});

// The window manager keeps _NET_WM_STATE of a mapped window; with none on this display
// GTK writes it when it maps the window, so each change is read after showing it anew.
test('set_show_in_taskbar sets the dashboard\'s skip-taskbar hint', async () => {
  const x = (program, args) =>
    execFileSync(program, args, { env: { ...process.env, DISPLAY: xvfb.display }, encoding: 'utf8' });
  const shownWindows = () => {
    try {
      return x('xdotool', ['search', '--onlyvisible', '--pid', String(windowHost(app.appPid).pid), '--name', '.']).trim().split('\n');
    } catch {
      return []; // xdotool fails when it finds none
    }
  };
  // The dashboard is the window that goes when it is hidden (open widgets stay).
  await dashboardShown();
  const before = shownWindows();
  await hideDashboard();
  const after = shownWindows();
  const [window] = before.filter((id) => !after.includes(id));
  assert.ok(window, `the dashboard among ${before}`);
  const state = () => x('xprop', ['-id', window, '_NET_WM_STATE']);
  for (const visible of [false, true, false, true]) {
    await hideDashboard();
    assert.deepEqual(await bridge(driver, 'set_show_in_taskbar', { visible }), { ok: null });
    assert.deepEqual(await bridge(driver, 'window|show'), { ok: null });
    await dashboardShown();
    await waitFor(() => state().includes('_NET_WM_STATE_SKIP_TASKBAR') === !visible, { what: `skip-taskbar ${!visible}` });
  }
});

test('"Quit Quotasphere" ends the application, its window host and its usage server', async () => {
  const [server] = childProcesses(app.appPid).filter(({ argv }) => argv.includes(sleeper));
  assert.ok(server, 'the usage server runs');
  const host = windowHost(app.appPid);
  assert.ok(host, 'the window host runs');
  await clickTrayItem('Quit Quotasphere');
  await waitFor(() => !processAlive(app.appPid), { what: 'application ended' });
  await waitFor(() => !processAlive(host.pid), { what: 'window host ended' });
  await waitFor(() => !processAlive(server.pid), { what: 'usage server ended' });
});
