// The settings panel's choices acting on the desktop: a quota crossing the alert
// threshold raises one notification and turns the tray's gauge amber, the autostart entry
// follows "Launch Gaugewell at login", the taskbar hint follows "Show in taskbar".
// The real application and usage server, on a private session bus whose status area
// and notification service are fakes. A restart keeps what was already said.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  launchApp,
  startXvfb,
  startSessionBus,
  startDesktopSession,
  startUsageServer,
  replayFile,
  waitFor,
  bridge,
  cleanup,
  openSettings,
  closeSettings,
  openSettingsTab,
  byText,
  codexUsedFigures as figures,
  readImage,
  windowHost,
} from './harness.js';

let xvfb, bus, desktop, server, app, driver, config, home;
const launch = () =>
  launchApp({ display: xvfb.display, env: { DBUS_SESSION_BUS_ADDRESS: bus.address, XDG_CONFIG_HOME: config }, dataHome: home });
before(async () => {
  xvfb = await startXvfb();
  bus = await startSessionBus();
  desktop = await startDesktopSession(bus.address);
  // Codex falls from 30 % left to 15 %, then to 14 %: one crossing of the default 20 %. Each
  // connection plays it from its start; the shell's own gets the first figures for 6 s.
  server = await startUsageServer([
    '--replay',
    replayFile([{ data: figures(70) }, { after: 6, data: figures(85) }, { after: 4, data: figures(86) }]),
  ]);
  config = mkdtempSync(join(tmpdir(), 'qs-config-'));
  home = mkdtempSync(join(tmpdir(), 'qs-home-'));
  app = await launch();
  driver = app.driver;
});
after(async () => {
  await app?.stop();
  await server?.stop();
  desktop?.stop();
  bus?.stop();
  xvfb?.stop();
  if (config) cleanup(config);
  if (home) cleanup(home);
});

const trayProperties = async () => (await desktop.request({ properties: true })).properties;
const shownCaptions = () =>
  driver.executeScript('return [...document.querySelectorAll(".orb-subtitle")].map((e) => e.textContent)');

async function toggle(caption) {
  const box = await byText(driver, '.checkbox-option span', caption);
  assert.ok(box, caption);
  await box.click();
}

// The tray's icon as a status area finds it: the gauge's picture in the folder it is pointed at.
async function trayGauge(percent, colour) {
  const name = `com.quotasphere.desktop-gauge-${percent}-${colour}`;
  const properties = await waitFor(async () => {
    const now = await trayProperties();
    return now.IconName === name && now;
  }, { what: `the tray's gauge at ${percent} % in #${colour}`, timeout: 20_000 });
  const file = join(properties.IconThemePath, `${name}.png`);
  assert.equal(statSync(file).mode & 0o777, 0o600);
  assert.equal(statSync(properties.IconThemePath).mode & 0o777, 0o700);
  // Its ring: drawn from twelve o'clock in the stage's colour, short of nine o'clock.
  const image = readImage(file);
  const top = image.pixel(image.width / 2, Math.round(image.width * 10 / 64));
  const left = image.pixel(Math.round(image.width * 10 / 64), image.height / 2);
  assert.deepEqual(top, [...Buffer.from(colour, 'hex'), 255], `the ring's start in ${file}`);
  assert.notDeepEqual(left.slice(0, 3), top.slice(0, 3), `no ring at nine o'clock in ${file}`);
  return properties;
}

test('a quota crossing the threshold raises exactly one notification and turns the tray amber', async () => {
  // The lowest ring window is Codex's, calm at 30 % (Codex's weekly window is no ring of its orb).
  const calm = await trayGauge(30, '4ade80');
  assert.equal(calm.Status, 'Active');
  assert.match(calm.Title, /^Claude 5-hour 100 % · (4 h 5\d min|5 h)\nClaude weekly 100 % · 4 days\n/);
  assert.match(calm.Title, /\nCodex 30 % · 1 h [34]\d min\n/);

  const [note] = await waitFor(() => desktop.notifications().length > 0 && desktop.notifications(), {
    timeout: 30_000,
    what: 'a notification',
  });
  assert.equal(note.summary, 'Codex quota low');
  assert.match(note.body, /^Codex: 15 % left in the current window, resets in 1:[34]\d$/);
  assert.equal(note.hints['suppress-sound'], true); // "Sound alert" is off by default

  // The next, lower figure and a few of the dashboard's checks later: still one.
  await waitFor(async () => (await shownCaptions()).includes('CODEX REMAINING 14%'), { what: 'the last figures shown' });
  // The point: no second notification over a while that holds one of the dashboard's 10 s checks.
  await new Promise((done) => setTimeout(done, 12_000));
  assert.equal(desktop.notifications().length, 1);

  // Under the threshold: amber, a new picture for each whole percent, and the status area asked
  // for attention.
  const low = await trayGauge(14, 'facc15');
  assert.equal(low.Status, 'NeedsAttention');
  assert.equal(low.AttentionIconName, low.IconName);
  assert.match(low.Title, /\nCodex 14 % · 1 h [34]\d min\n/);

  // With the colour change off the ring keeps the calm colour and asks for nothing.
  await openSettings(driver);
  await openSettingsTab(driver, 'ALERTS');
  await toggle('Tray icon color change');
  const plain = await trayGauge(14, '4ade80');
  assert.equal(plain.Status, 'Active');
  await closeSettings(driver);
});

test('the autostart entry appears and disappears with "Launch Gaugewell at login"', async () => {
  const entry = join(config, 'autostart', 'com.quotasphere.desktop.desktop');
  // Ticked by default, but a build tree's start-up call writes nothing.
  assert.equal(existsSync(entry), false);
  await openSettings(driver);
  await openSettingsTab(driver, 'GENERAL');
  for (const ticked of [false, true, false]) {
    await toggle('Launch Gaugewell at login');
    await waitFor(() => existsSync(entry) === ticked, { what: `autostart entry ${ticked ? 'written' : 'removed'}` });
  }
  await closeSettings(driver);
});

// Without a window manager on this display GTK writes _NET_WM_STATE when it maps the
// window, so each change is read after showing the dashboard anew.
test('the taskbar hint follows "Show in taskbar"', async () => {
  const display = { env: { ...process.env, DISPLAY: xvfb.display }, encoding: 'utf8' };
  const [window] = execFileSync('xdotool', ['search', '--onlyvisible', '--pid', String(windowHost(app.appPid).pid), '--name', '^Quotasphere$'], display)
    .trim()
    .split('\n');
  const skipsTaskbar = () => execFileSync('xprop', ['-id', window, '_NET_WM_STATE'], display).includes('_NET_WM_STATE_SKIP_TASKBAR');
  const remap = async () => {
    assert.deepEqual(await bridge(driver, 'window|hide'), { ok: null });
    assert.deepEqual(await bridge(driver, 'window|show'), { ok: null });
  };

  await remap();
  await waitFor(() => skipsTaskbar(), { what: 'kept out of the taskbar by default' });
  await openSettings(driver);
  await openSettingsTab(driver, 'GENERAL');
  for (const shown of [true, false]) {
    await toggle('Show in taskbar');
    await waitFor(
      async () => (await driver.executeScript('return localStorage.getItem("gaugewell_showInDock")')) === String(shown),
      { what: 'the choice stored' },
    );
    await remap();
    await waitFor(() => skipsTaskbar() === !shown, { what: `skip-taskbar ${!shown}` });
  }
  await closeSettings(driver);
});

test('a restart within the same window raises no second notification', async () => {
  const said = await waitFor(() => desktop.notifications().length, { timeout: 30_000, what: 'the first notification' });
  await app.stop();
  await server.stop();
  // Still below the threshold and the same reset: nothing new to say.
  server = await startUsageServer(['--replay', replayFile([{ data: figures(86) }])]);
  app = await launch();
  driver = app.driver;
  await waitFor(async () => (await shownCaptions()).includes('CODEX REMAINING 14%'), {
    timeout: 30_000,
    what: 'the figures after the restart',
  });
  // The point: none over a while that holds one of the dashboard's 10 s checks.
  await new Promise((done) => setTimeout(done, 12_000));
  assert.equal(desktop.notifications().length, said);
});
