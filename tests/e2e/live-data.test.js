// The dashboard's live data against the reference usage server on port 8000.
// Run under `flock /tmp/qs-port-8000.lock`: the port is shared with other suites.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchApp, startXvfb, startUsageServer, replayFile, readDashboard, waitFor, portOpen } from './harness.js';

let xvfb;
before(async () => {
  xvfb = await startXvfb();
});
after(() => xvfb?.stop());

async function assertPortFree() {
  assert.equal(await portOpen(8000), false, 'port 8000 is taken: run under flock /tmp/qs-port-8000.lock');
}

const HOUR = 3600_000;
const pad = (n) => String(n).padStart(2, '0');

// The same instant written three ways the stream may send it.
const isoUtcWithFraction = (ms) => new Date(ms).toISOString();
function isoWithOffset(ms, offsetMinutes) {
  const shifted = new Date(ms + offsetMinutes * 60_000);
  const sign = offsetMinutes < 0 ? '-' : '+';
  const abs = Math.abs(offsetMinutes);
  return `${shifted.toISOString().slice(0, 19)}${sign}${pad(Math.floor(abs / 60))}:${pad(abs % 60)}`;
}
function isoLocal(ms) {
  const d = new Date(ms);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}T${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
}

// Seconds a countdown text stands for: "HH:MM:SS" exactly, "Dd:HH:MM" to the minute.
function shownSeconds(text) {
  let m = /^(\d{2,}):([0-5]\d):([0-5]\d)$/.exec(text);
  if (m) return { form: 'clock', seconds: Number(m[1]) * 3600 + Number(m[2]) * 60 + Number(m[3]) };
  m = /^([1-9]\d*)d:([01]\d|2[0-3]):([0-5]\d)$/.exec(text);
  if (m) return { form: 'days', seconds: (Number(m[1]) * 24 + Number(m[2])) * 3600 + Number(m[3]) * 60 };
  return null;
}

// A countdown shows the time left at the last tick (at most a second ago),
// rounded down: to the second in the clock form, to the minute in the days form.
function assertCountdown(text, instantMs, what) {
  const left = (instantMs - Date.now()) / 1000;
  const shown = shownSeconds(text);
  assert.ok(shown, `${what}: "${text}" is not a countdown`);
  assert.equal(shown.form, left > 73 * 3600 ? 'days' : 'clock', `${what}: "${text}" for ${left} s`);
  const step = shown.form === 'days' ? 60 : 1;
  assert.ok(
    shown.seconds <= left + 2 && shown.seconds > left - step - 2,
    `${what}: "${text}" shows ${shown.seconds} s, ${left.toFixed(1)} s are left`,
  );
}

// Waits until the dashboard's attempts to reach the stream have failed `count` more times
// (each failure is logged as it happens).
async function failedAttempts(driver, count) {
  const failures = () =>
    driver.executeScript(`if (window.streamFailures === undefined) {
      window.streamFailures = 0;
      const log = console.error;
      console.error = (...line) => {
        if (String(line[0]).startsWith('SSE connection error')) window.streamFailures += 1;
        return log.apply(console, line);
      };
    }
    return window.streamFailures;`);
  const from = await failures();
  await waitFor(async () => (await failures()) >= from + count, {
    what: `${count} more failed attempts to reach the stream`,
    timeout: count * 3000 + 10000,
  });
}

function snapshot({ claude, weekly, codex, credits, gemini, agClaude, resets }) {
  return {
    claude: {
      provider: 'Claude',
      rate_limit_pct: claude,
      rate_limit_pct_secondary: weekly,
      resetsAt: resets.claude,
      resetsAt_secondary: resets.weekly,
    },
    codex: { provider: 'Codex', rate_limit_pct: codex, resetsAt: resets.codex, reset_credits: credits },
    antigravity: {
      provider: 'Antigravity',
      rate_limit_pct: agClaude,
      rate_limit_pct_secondary: gemini,
      resetsAt: resets.agClaude,
      resetsAt_secondary: resets.gemini,
      available: true,
    },
  };
}

test('without a server the badge reads OFFLINE and every countdown READY after the first second', async () => {
  await assertPortFree();
  const app = await launchApp({ display: xvfb.display });
  try {
    const { driver } = app;
    // The clock text appears with the first tick.
    const first = await waitFor(async () => {
      const view = await readDashboard(app.driver);
      return view.clock ? view : null;
    }, { what: 'the first tick' });
    const expected = {
      badge: 'OFFLINE',
      led: 'status-led offline',
      lines: [
        ['READY', 'READY'],
        ['READY', null],
        ['READY', 'READY'],
      ],
      captions: [
        ['CLAUDE REMAINING 100%', 'WEEKLY REMAINING 100%'],
        ['CODEX REMAINING 100%'],
        ['GEMINI REMAINING 100%', 'CLAUDE REMAINING 100%'],
      ],
    };
    const seen = (view) => ({
      badge: view.badge,
      led: view.led,
      lines: view.orbs.map((o) => [o.timer, o.secondLine]),
      captions: view.orbs.map((o) => o.captions),
    });
    assert.deepEqual(seen(first), expected);

    // Failed attempts repeat every 3 s; the next one does not turn the badge live either.
    await failedAttempts(driver, 1);
    assert.deepEqual(seen(await readDashboard(driver)), expected);
  } finally {
    await app.stop();
  }
});

test('with the server the badge turns LIVE_SYNC and the countdowns follow the snapshot; a stopped server gives OFFLINE, a restarted one LIVE_SYNC again', async () => {
  await assertPortFree();
  const now = Date.now();
  const instants = {
    claude: now + 2 * HOUR + 13 * 60_000 + 20_000,
    weekly: now + 100 * HOUR,
    codex: now + 47 * 60_000,
    gemini: now + 1.5 * HOUR,
    agClaude: now + 5 * HOUR,
  };
  const resets = {
    claude: isoUtcWithFraction(instants.claude),
    weekly: isoWithOffset(instants.weekly, 120),
    codex: isoLocal(instants.codex),
    gemini: isoWithOffset(instants.gemini, -330),
    agClaude: isoUtcWithFraction(instants.agClaude),
  };
  const first = snapshot({ claude: 38, weekly: 61, codex: 27, credits: 3, gemini: 45, agClaude: 12, resets });
  const second = snapshot({ claude: 50, weekly: 70, codex: 90, credits: 0, gemini: 20, agClaude: 80, resets });
  // Junk ahead of the real snapshot must neither blank the page nor drop the connection.
  const firstReplay = replayFile([
    { after: 0, raw: 'not json' },
    { after: 0, data: [1, 2, 3] },
    { after: 0, data: { claude: null } },
    { after: 0.5, data: first },
  ]);
  const secondReplay = replayFile([{ after: 0, data: second }]);

  let server = await startUsageServer(['--replay', firstReplay]);
  const app = await launchApp({ display: xvfb.display });
  try {
    const { driver } = app;
    const view = await waitFor(async () => {
      const v = await readDashboard(driver);
      // Until the first tick after the snapshot the countdowns still read 00:00:00.
      const counting = [...v.orbs.map((o) => o.timer), v.orbs[0].secondLine].every((t) => shownSeconds(t)?.seconds > 0);
      return v.badge === 'LIVE_SYNC' && v.orbs[0].captions[0] === 'CLAUDE REMAINING 62%' && counting ? v : null;
    }, { what: 'live figures and countdowns', timeout: 20000 });

    assert.equal(view.led, 'status-led live');
    assert.deepEqual(
      view.orbs.map((o) => o.captions),
      [
        ['CLAUDE REMAINING 62%', 'WEEKLY REMAINING 39%'],
        ['CODEX REMAINING 73%'],
        ['GEMINI REMAINING 55%', 'CLAUDE REMAINING 88%'],
      ],
    );
    const [claude, codex, antigravity] = view.orbs;
    assertCountdown(claude.timer, instants.claude, 'Claude 5-hour (UTC with a fraction)');
    assertCountdown(claude.secondLine, instants.weekly, 'Claude weekly (offset +02:00, beyond 72 h)');
    assertCountdown(codex.timer, instants.codex, 'Codex (local time)');
    assert.equal(codex.secondLine, '↺ 3 LEFT');
    // Antigravity is crossed: its main countdown is the Gemini (_secondary) window.
    assertCountdown(antigravity.timer, instants.gemini, 'Antigravity Gemini (offset -05:30)');
    assertCountdown(antigravity.secondLine, instants.agClaude, 'Antigravity Claude');

    // The countdowns tick.
    await waitFor(async () => (await readDashboard(driver)).orbs[0].timer !== claude.timer, {
      what: 'the next tick',
    });

    // Server gone: offline, and the countdowns go on from the last snapshot.
    await server.stop();
    server = null;
    const offline = await waitFor(async () => {
      const v = await readDashboard(driver);
      return v.badge === 'OFFLINE' ? v : null;
    }, { what: 'OFFLINE after the server stopped' });
    assert.equal(offline.led, 'status-led offline');
    assert.equal(offline.orbs[0].captions[0], 'CLAUDE REMAINING 62%');
    assertCountdown(offline.orbs[0].timer, instants.claude, 'Claude 5-hour while offline');

    // Let a few failed attempts pass, then bring a server back: the next
    // attempt (3 s apart, no back-off) finds it.
    await failedAttempts(driver, 2);
    assert.equal((await readDashboard(driver)).badge, 'OFFLINE');
    server = await startUsageServer(['--replay', secondReplay]);
    const back = await waitFor(async () => {
      const v = await readDashboard(driver);
      return v.badge === 'LIVE_SYNC' ? v : null;
    }, { what: 'LIVE_SYNC after the restart', timeout: 3000 + 5000 });
    await waitFor(async () => {
      const v = await readDashboard(driver);
      return v.orbs.map((o) => o.captions.join(' / ')).join(' | ') ===
        'CLAUDE REMAINING 50% / WEEKLY REMAINING 30% | CODEX REMAINING 10% | GEMINI REMAINING 80% / CLAUDE REMAINING 20%';
    }, { what: 'the new server\'s figures' });
    assert.equal(back.led, 'status-led live');
  } finally {
    await app.stop();
    await server?.stop();
  }
});
