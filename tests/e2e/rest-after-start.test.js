// A fresh start with critical orbs comes to rest while nobody looks, every time: the pointer
// stays off the dashboard, and 20 s after it shows the page has stopped every endless animation
// and plays no clip. One start in several once stayed in motion for good: the X server, left
// without a client between two starts, reset and put the pointer back in the middle of the
// screen, inside the centred dashboard, which with no window manager then has the keyboard.
// So this starts the application many times over on one display.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { launchApp, startXvfb, waitFor, startUsageServer, replayFile, strokesEnded, inHours } from './harness.js';
import { STALLED } from './harness-common.js';

const STARTS = Number(process.env.QS_REST_STARTS ?? 10);
const OUTSIDE = { x: 0, y: 799 };

// Every orb critical: each liquid moves from the first moment.
const CRITICAL = {
  claude: { rate_limit_pct: 95, rate_limit_pct_secondary: 19, resetsAt: inHours(2.2), resetsAt_secondary: inHours(76) },
  codex: { rate_limit_pct: 96, resetsAt: inHours(4.9), reset_credits: 2 },
  antigravity: { rate_limit_pct: 45, rate_limit_pct_secondary: 93, resetsAt: inHours(5.8), resetsAt_secondary: inHours(1.1), available: true },
};
// What the shell prints when it ends a web process that stopped answering.
const CONTENT_ENDED = 'its web content stopped answering';

let xvfb, server;

before(async () => {
  xvfb = await startXvfb();
  server = await startUsageServer(['--replay', replayFile([{ data: CRITICAL }])]);
});

after(async () => {
  await server?.stop();
  xvfb?.stop();
});

const x11 = (...args) => execFileSync('xdotool', args, { env: { ...process.env, DISPLAY: xvfb.display }, encoding: 'utf8' });

test(`${STARTS} fresh starts with critical orbs each come to rest with nobody looking`, async (t) => {
  const restless = [];
  for (let start = 1; start <= STARTS; start++) {
    x11('mousemove', String(OUTSIDE.x), String(OUTSIDE.y));
    const app = await launchApp({ display: xvfb.display });
    const { driver } = app;
    try {
      await waitFor(
        () =>
          driver.executeScript(`return document.querySelectorAll('.spheres-grid .critical-state').length === 3
            && [...document.querySelectorAll('.spheres-grid video')].every((v) => v.readyState >= 2)`),
        { what: 'three critical orbs with the clips loaded', timeout: 60000 },
      );
      await strokesEnded(driver, { timeout: 45000 });
    } catch (error) {
      // WebKit's own freeze, which the runner gives a second run: not this test's fault to find.
      if ((app.driverLog() + app.output()).includes(CONTENT_ENDED)) throw new Error(`start ${start}: ${STALLED}`);
      restless.push(`start ${start}: ${error.message}`);
    } finally {
      await app.stop();
    }
    t.diagnostic(`start ${start}: ${restless.length} not at rest so far`);
  }
  assert.deepEqual(restless, []);
});
