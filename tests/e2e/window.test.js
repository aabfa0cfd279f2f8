// The dashboard window on screen, and the launcher's server over the
// application's life. Run under `flock /tmp/qs-port-8000.lock`: the launcher's
// server takes port 8000, which other suites share.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  launchApp,
  startXvfb,
  screenCapture,
  screenshot,
  readImage,
  readDashboard,
  childProcesses,
  processAlive,
  portOpen,
  bridge,
  waitFor,
  repoRoot,
} from './harness.js';

let xvfb;
before(async () => {
  xvfb = await startXvfb();
});
after(() => {
  xvfb?.stop();
  rmSync(noLogins, { recursive: true, force: true });
});

const onDisplay = (command, args) =>
  execFileSync(command, args, { encoding: 'utf8', env: { ...process.env, DISPLAY: xvfb.display } });

test('the window opens at 860x470 centred and shows the document, without a title bar or title text; it never gets smaller than 800x400', async () => {
  const app = await launchApp({ display: xvfb.display });
  try {
    const { driver } = app;
    const inner = () => driver.executeScript('return [innerWidth, innerHeight]');
    assert.deepEqual(await inner(), [860, 470]);
    // The document fills the whole window: nothing above it takes height.
    const rect = await driver.manage().window().getRect();
    assert.deepEqual(rect, { x: (1280 - 860) / 2, y: (800 - 470) / 2, width: 860, height: 470 });

    // On screen the window shows the document (the first frame can take some
    // seconds under software rendering). Compared where the plate is still:
    // the header's middle, between the orbs, the footer's middle.
    await waitFor(async () => (await readDashboard(driver)).clock, { what: 'the dashboard drawn' });
    const plate = [
      [430, 20],
      [290, 150],
      [570, 150],
      [430, 455],
    ];
    // The plate is dark grey; black is a window that shows nothing yet.
    const dark = (p) => p.slice(0, 3).every((v) => v >= 10 && v < 60);
    const screen = await waitFor(() => {
      const capture = screenCapture(xvfb.display, 'window-on-screen', rect);
      return plate.every(([x, y]) => dark(capture.pixel(x, y))) ? capture : null;
    }, { what: 'the document on screen', timeout: 30000, interval: 1000 });
    const document = readImage(await screenshot(driver, 'window-document'));
    for (const [x, y] of plate) {
      const want = document.pixel(x, y).slice(0, 3);
      const got = screen.pixel(x, y).slice(0, 3);
      assert.ok(
        got.every((v, i) => Math.abs(v - want[i]) <= 12),
        `at (${x}, ${y}) the screen shows rgb(${got}) where the document is rgb(${want})`,
      );
    }

    // The title is set (it names the window to the desktop) but drawn nowhere:
    // the strip where a title bar would centre it is the document's plain
    // header, so each row of it is of one colour, bar the plate's fine grain.
    assert.match(onDisplay('xdotool', ['search', '--name', '^Quotasphere$']), /^\d+/m);
    for (let y = 0; y < 36; y++) {
      const row = [];
      for (let x = 220; x < 640; x++) row.push(screen.pixel(x, y));
      for (const channel of [0, 1, 2]) {
        const values = row.map((p) => p[channel]).sort((a, b) => a - b);
        const median = values[values.length >> 1];
        assert.ok(
          values[0] >= median - 24 && values[values.length - 1] <= median + 24,
          `something is drawn in the title strip at row ${y} (${values[0]}..${values[values.length - 1]})`,
        );
      }
    }

    // Resizable down to the minimum and no further, and up without a maximum.
    // The document learns its new size a moment after the window.
    const innerBecomes = (size) =>
      waitFor(async () => {
        const now = await inner();
        if (String(now) !== String(size)) throw new Error(`inner size ${now}`);
        return true;
      }, { what: `inner size ${size}`, timeout: 5000 });
    await driver.manage().window().setRect({ width: 500, height: 300 });
    await innerBecomes([800, 400]);
    const small = await driver.manage().window().getRect();
    assert.deepEqual([small.width, small.height], [800, 400]);
    await driver.manage().window().setRect({ width: 1100, height: 700 });
    await innerBecomes([1100, 700]);
  } finally {
    await app.stop();
  }
});

// The launcher starts the reference server (live figures, on port 8000); however the
// application ends, the server goes with it. Its sources are empty folders, so it never
// reads this machine's own logins.
const python = execFileSync('python3', ['-c', 'import sys; print(sys.executable)'], { encoding: 'utf8' }).trim();
const serverScript = join(repoRoot, 'server/server.py');
const noLogins = mkdtempSync(join(tmpdir(), 'qs-no-logins-'));

for (const { quit, prepare } of [
  { quit: 'SIGTERM' },
  {
    quit: 'closing the window, then SIGTERM',
    async prepare(driver, server) {
      assert.deepEqual(await bridge(driver, 'window|close'), { ok: null });
      await waitFor(async () => (await driver.executeScript('return document.visibilityState')) === 'hidden', {
        what: 'the dashboard hidden',
      });
      assert.ok(processAlive(server.pid), 'closing the window must not stop the server');
    },
  },
]) {
  test(`the launcher's server goes live by itself and is gone after ${quit}`, async () => {
    assert.equal(await portOpen(8000), false, 'port 8000 is taken: run under flock /tmp/qs-port-8000.lock');
    const app = await launchApp({
      display: xvfb.display,
      statusArea: true,
      env: {
        GAUGEWELL_PYTHON: python,
        GAUGEWELL_SERVER: serverScript,
        CLAUDE_CONFIG_DIR: noLogins,
        CODEX_HOME: noLogins,
      },
    });
    let server;
    try {
      const { driver } = app;
      server = await waitFor(() => childProcesses(app.appPid).find((child) => child.argv.includes(serverScript)), {
        what: "the server as the application's child",
      });
      assert.deepEqual(server.argv, [python, serverScript]);
      await waitFor(async () => (await readDashboard(driver)).badge === 'LIVE_SYNC', {
        what: 'LIVE_SYNC from the launched server',
        timeout: 30000,
      });

      await prepare?.(driver, server);
      process.kill(app.appPid, 'SIGTERM');
      await waitFor(() => !processAlive(app.appPid), { what: 'the application ended' });
      await waitFor(() => !processAlive(server.pid), { what: 'the server ended' });
      await waitFor(async () => !(await portOpen(8000)), { what: 'port 8000 closed' });
    } finally {
      await app.stop();
      // Only ever the server this test started, should the application have left it.
      if (server && processAlive(server.pid)) process.kill(server.pid, 'SIGKILL');
    }
  });
}
