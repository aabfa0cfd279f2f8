// The program outlives its pages: the usage server decides the alerts, the shell shows them.
// A preferences file left by an earlier run sets the alert threshold at 50 % left: the page
// reads it back, the server raises by it. With the dashboard closed to the tray, Codex falls
// from 55 % left to 45 %, and the fake notification service of a private session bus sees one
// notification. A choice made in the settings reaches the file, and `status --watch --notify`
// writes the notice on its standard error.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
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
  binary,
} from './harness.js';

// Long enough for the app to start and the dashboard to be closed before the fall.
const FALL_AFTER_S = 25;

let xvfb, bus, desktop, server, app, driver, config, home;
const preferencesFile = () => join(config, 'Gaugewell', 'preferences.json');
const preferences = () => JSON.parse(readFileSync(preferencesFile(), 'utf8'));

before(async () => {
  xvfb = await startXvfb();
  bus = await startSessionBus();
  desktop = await startDesktopSession(bus.address);
  config = mkdtempSync(join(tmpdir(), 'qs-config-'));
  home = mkdtempSync(join(tmpdir(), 'qs-home-'));
  mkdirSync(join(config, 'Gaugewell'), { recursive: true });
  writeFileSync(preferencesFile(), JSON.stringify({ alertThreshold: 50, notifySound: false }));
  // The server reads the same preferences file as the application.
  server = await startUsageServer(
    ['--replay', replayFile([{ data: figures(45) }, { after: FALL_AFTER_S, data: figures(55) }])],
    { XDG_CONFIG_HOME: config },
  );
  app = await launchApp({ display: xvfb.display, env: { DBUS_SESSION_BUS_ADDRESS: bus.address, XDG_CONFIG_HOME: config }, dataHome: home });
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

test('an alert crossing the threshold the file sets is raised with the dashboard closed, once', async () => {
  // The page took the file's threshold for its own.
  await waitFor(async () => (await driver.executeScript('return localStorage.getItem("gaugewell_alertThreshold")')) === '50', {
    what: "the file's threshold read back",
  });
  assert.deepEqual(await bridge(driver, 'window|close'), { ok: null });
  await waitFor(async () => (await driver.executeScript('return document.visibilityState')) === 'hidden', { what: 'the dashboard closed to the tray' });
  assert.equal(desktop.notifications().length, 0, 'nothing is low before the fall');

  const [note] = await waitFor(() => desktop.notifications().length > 0 && desktop.notifications(), {
    timeout: (FALL_AFTER_S + 15) * 1000,
    what: 'a notification',
  });
  assert.equal(note.summary, 'Codex quota low');
  assert.match(note.body, /^Codex: 45 % left in the current window, resets in 1:[34]\d$/);
  assert.equal(note.hints['suppress-sound'], true);
  // The page's own stream reaches the fall a little later: still one notification.
  await new Promise((done) => setTimeout(done, 8000));
  assert.equal(desktop.notifications().length, 1);
});

test('a choice made in the settings reaches the preferences file', async () => {
  assert.deepEqual(await bridge(driver, 'window|show'), { ok: null });
  assert.equal(preferences().notifySound, false);
  await openSettings(driver);
  await openSettingsTab(driver, 'ALERTS');
  const box = await byText(driver, '.checkbox-option span', 'Sound alert');
  assert.ok(box, 'Sound alert');
  await box.click();
  await waitFor(() => preferences().notifySound === true, { what: 'the file written' });
  assert.equal(preferences().alertThreshold, 50);
  await closeSettings(driver);
});

test('status --watch --notify writes the notice on standard error, the figures on standard output', async () => {
  const child = spawn(binary, ['status', '--watch', '--notify'], { env: { ...process.env, HOME: home }, stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  let err = '';
  child.stdout.on('data', (chunk) => (out += chunk));
  child.stderr.on('data', (chunk) => (err += chunk));
  try {
    // The notice stays in the snapshots of the last minutes, so a reader that connects late sees it.
    await waitFor(() => err.includes('\n'), { what: 'a notice line', timeout: 15_000 });
    assert.match(err, /^\d\d:\d\d:\d\d {2}Codex quota low: Codex: 45 % left in the current window, resets in 1:[34]\d\n$/);
    await waitFor(() => out.includes('\n'), { what: 'a figures line' });
    assert.match(out, /X\s?\d+/); // the replay plays from its start to this reader: 55 % left
    assert.doesNotMatch(out, /quota low/);
  } finally {
    child.kill('SIGTERM');
  }
});
