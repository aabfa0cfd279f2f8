// Nothing on screen, no WebKit: with the dashboard closed to the tray and no widget open, the
// window host (the one process that loads WebKit, with its web and network processes) ends
// once the let-go delay has passed, and the tray menu (or a second start) brings the dashboard
// back in a new one, showing the same figures. Run without a driver, as a person starts it: a host a WebDriver
// session drives is never let go, so the session is not lost.
// Run under `flock /tmp/qs-port-8000.lock`: the test's server takes port 8000.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import {
  launchAppUndriven,
  startXvfb,
  startSessionBus,
  startDesktopSession,
  startUsageServer,
  replayFile,
  calmFigures,
  descendants,
  windowHost,
  processAlive,
  clickAt,
  screenCapture,
  waitFor,
  binary,
} from './harness.js';

const LET_GO_SECONDS = 3;

let xvfb, bus, desktop, server;
before(async () => {
  xvfb = await startXvfb();
  bus = await startSessionBus();
  desktop = await startDesktopSession(bus.address);
  server = await startUsageServer(['--replay', replayFile([{ data: calmFigures() }])]);
});
after(async () => {
  await server?.stop();
  desktop?.stop();
  bus?.stop();
  xvfb?.stop();
});

const x = (args) => execFileSync('xdotool', args, { encoding: 'utf8', env: { ...process.env, DISPLAY: xvfb.display } });
const hostOf = (app) => windowHost(app.appPid);
const webKitProcesses = (app) => descendants(app.appPid).filter(({ argv }) => /WebKit\w*Process/.test(argv[0] ?? ''));
// The dashboard's window on screen, of the host `pid`.
const dashboardWindow = (pid) => x(['search', '--onlyvisible', '--pid', String(pid), '--name', '^Quotasphere$']).trim().split('\n')[0];
const geometry = (window) => {
  const out = x(['getwindowgeometry', '--shell', window]);
  const value = (name) => Number(new RegExp(`${name}=(\\d+)`).exec(out)[1]);
  return { x: value('X'), y: value('Y'), width: value('WIDTH'), height: value('HEIGHT') };
};

// Pixels that differ by more than a small step in any channel, out of those in the band.
function differing(a, b, band) {
  let off = 0;
  for (let py = band.y; py < band.y + band.height; py++) {
    for (let px = band.x; px < band.x + band.width; px++) {
      const [p, q] = [a.pixel(px, py), b.pixel(px, py)];
      if (p.some((channel, i) => Math.abs(channel - q[i]) > 40)) off++;
    }
  }
  return off / (band.width * band.height);
}

test('nothing shown for the let-go delay ends every WebKit process; the tray and a second start build the dashboard again, with the same figures', async () => {
  const app = await launchAppUndriven({
    display: xvfb.display,
    env: { DBUS_SESSION_BUS_ADDRESS: bus.address, QUOTASPHERE_LET_GO_SECONDS: String(LET_GO_SECONDS) },
  });
  try {
    const first = await waitFor(() => hostOf(app), { what: 'the window host' });
    const window = await waitFor(() => dashboardWindow(first.pid), { what: 'the dashboard on screen', timeout: 30000 });
    // The resident itself never maps WebKit.
    const maps = readFileSync(`/proc/${app.appPid}/maps`, 'utf8');
    assert.doesNotMatch(maps, /libwebkit2gtk|libjavascriptcoregtk/);
    await waitFor(async () => (await desktop.request({ properties: true })).properties.Title?.includes('%'), {
      what: 'the figures in the tray tooltip',
      timeout: 30000,
    });
    const place = geometry(window);
    // The captions under the orbs: the figures in words, no countdown, no orb.
    const band = { x: place.x, y: place.y + Math.round(place.height * 0.62), width: place.width, height: Math.round(place.height * 0.18) };
    const before = screenCapture(xvfb.display, 'let-go-before');

    clickAt(xvfb.display, place.x + 20, place.y + 19); // its close button: hidden to the tray
    x(['mousemove', '0', '0']);
    await waitFor(() => !processAlive(first.pid), { what: 'the window host let go', timeout: (LET_GO_SECONDS + 20) * 1000 });
    await waitFor(() => webKitProcesses(app).length === 0, { what: 'the web and network processes gone' });
    assert.ok(processAlive(app.appPid), 'the resident stays');
    assert.equal(hostOf(app), undefined);

    const { menu } = await desktop.request({ menu: true });
    await desktop.request({ click: menu.find((item) => item.label === 'Show dashboard').id });
    const second = await waitFor(() => hostOf(app), { what: 'a new window host' });
    assert.notEqual(second.pid, first.pid);
    const again = await waitFor(() => dashboardWindow(second.pid), { what: 'the dashboard shown again', timeout: 30000 });
    assert.deepEqual(geometry(again), place);
    // Its page reads the same figures: the captions draw as they did.
    await waitFor(() => differing(before, screenCapture(xvfb.display, 'let-go-after'), band) < 0.01, {
      what: 'the captions as before the let-go',
      timeout: 30000,
      interval: 500,
    });

    // Let go again, then a second start of the program builds it anew.
    clickAt(xvfb.display, place.x + 20, place.y + 19);
    x(['mousemove', '0', '0']);
    await waitFor(() => !processAlive(second.pid), { what: 'the second host let go', timeout: (LET_GO_SECONDS + 20) * 1000 });
    const started = spawnSync(binary, [], {
      env: { ...process.env, DISPLAY: xvfb.display, DBUS_SESSION_BUS_ADDRESS: bus.address },
      encoding: 'utf8',
      timeout: 30000,
    });
    assert.equal(started.status, 0, started.stderr);
    const third = await waitFor(() => hostOf(app), { what: 'a host for the second start' });
    await waitFor(() => dashboardWindow(third.pid), { what: 'the dashboard shown by the second start', timeout: 30000 });
  } finally {
    app.stop();
  }
});
