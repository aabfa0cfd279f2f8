// The string store behind a locked keyring: gnome-keyring asks the desktop's prompt
// (the fake prompter) for the password, and the store's commands wait for the
// person while the dashboard goes on living: its scripts run, its countdowns tick
// and its window is painted. A dismissed prompt reads as nothing stored and a
// refused write; a typed password unlocks the keyring and the command completes.
// Run under `flock /tmp/qs-port-8000.lock`: the usage server uses the shared port.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  launchApp,
  startXvfb,
  startSecretService,
  startUsageServer,
  replayFile,
  readDashboard,
  screenCapture,
  bridge,
  waitFor,
  portOpen,
} from './harness.js';

let xvfb, server, secrets, prompter, app, driver, windowRect;
before(async () => {
  assert.equal(await portOpen(8000), false, 'port 8000 is taken: run under flock /tmp/qs-port-8000.lock');
  xvfb = await startXvfb();
  // Countdowns to show seconds ticking by.
  const inHours = (hours) => new Date(Date.now() + hours * 3600_000).toISOString();
  server = await startUsageServer([
    '--replay',
    replayFile([
      {
        after: 0,
        data: {
          claude: {
            provider: 'Claude',
            rate_limit_pct: 38,
            rate_limit_pct_secondary: 61,
            resetsAt: inHours(2),
            resetsAt_secondary: inHours(90),
          },
          codex: { provider: 'Codex', rate_limit_pct: 27, resetsAt: inHours(1) },
          antigravity: {
            provider: 'Antigravity',
            rate_limit_pct: 12,
            rate_limit_pct_secondary: 45,
            resetsAt: inHours(5),
            resetsAt_secondary: inHours(1.5),
            available: true,
          },
        },
      },
    ]),
  ]);
  secrets = await startSecretService();
  prompter = await secrets.startPrompter();
  app = await launchApp({ display: xvfb.display, env: { DBUS_SESSION_BUS_ADDRESS: secrets.address } });
  driver = app.driver;
  await waitFor(async () => {
    const view = await readDashboard(driver);
    return view.badge === 'LIVE_SYNC' && /^\d\d:\d\d:\d\d$/.test(view.orbs[0]?.timer ?? '');
  }, { what: 'the dashboard with live countdowns', timeout: 30000 });
  windowRect = await driver.manage().window().getRect();
  // A script of the page's own: counts timer callbacks and animation frames.
  await driver.executeScript(`
    window.beats = { timers: 0, frames: 0 };
    setInterval(() => window.beats.timers++, 50);
    const frame = () => { window.beats.frames++; requestAnimationFrame(frame); };
    requestAnimationFrame(frame);`);
});
after(async () => {
  // First the prompt, so that a window held by it is let go.
  prompter?.stop();
  await app?.stop();
  await secrets?.stop();
  await server?.stop();
  xvfb?.stop();
});

// Sends a command through the bridge without waiting for it: its reply ({ ok } or
// { error }, as `bridge` gives it) lands in `window.pending[name]`, read by `answerOf`.
async function sendCommand(name, cmd, args) {
  await answersWithin(10000, driver.executeScript(
    `const [name, cmd, args] = arguments;
     window.pending ??= {};
     window.pending[name] = { waiting: true };
     window.webkit.messageHandlers.quotasphere.postMessage({ cmd, args })
       .then((reply) => (window.pending[name] = reply), (e) => (window.pending[name] = { thrown: String(e) }));`,
    name,
    cmd,
    args,
  ));
}
const answerOf = (name) => answersWithin(10000, driver.executeScript('return window.pending[arguments[0]]', name));
const answered = (name) =>
  waitFor(async () => {
    const answer = await answerOf(name);
    return answer.waiting ? null : answer;
  }, { what: `the answer to ${name}` });

// A window whose loop is held answers the driver only once the prompt is gone.
function answersWithin(ms, promise) {
  let timer;
  const frozen = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`the application did not answer the driver within ${ms / 1000} s`)), ms);
  });
  return Promise.race([promise, frozen]).finally(() => clearTimeout(timer));
}

// The dashboard as seen from outside while a command waits: page scripts, the
// first countdown, and the pixels of the orbs with their countdowns on the screen.
async function lookAtDashboard() {
  const page = await answersWithin(10000, driver.executeScript(`
    const box = document.querySelector('.spheres-grid').getBoundingClientRect();
    return {
      beats: { ...window.beats },
      timer: document.querySelector('.orb-timer').textContent,
      box: { x: box.x, y: box.y, width: box.width, height: box.height },
    };`));
  const region = {
    x: windowRect.x + Math.floor(page.box.x),
    y: windowRect.y + Math.floor(page.box.y),
    width: Math.ceil(page.box.width),
    height: Math.ceil(page.box.height),
  };
  const capture = screenCapture(xvfb.display, 'keyring-prompt-orbs', region);
  const pixels = [];
  for (let y = 0; y < capture.height; y++) for (let x = 0; x < capture.width; x++) pixels.push(capture.pixel(x, y).join());
  return { ...page, pixels: pixels.join(' ') };
}

// While the prompt is up: the command has no answer yet, and over three ticks of the
// countdown the page's timers and frames advance, and its pixels on the screen change.
async function assertAliveWhileWaiting(name) {
  const first = await lookAtDashboard();
  let last = first;
  for (let look = 0; look < 3; look++) {
    const now = await waitFor(
      async () => {
        const seen = await lookAtDashboard();
        return seen.timer !== last.timer && seen;
      },
      { what: 'the countdown ticking while the prompt is up', interval: 200 },
    );
    assert.ok(now.beats.timers > last.beats.timers, `timers ran on: ${JSON.stringify([last.beats, now.beats])}`);
    assert.ok(now.beats.frames > last.beats.frames, `frames ran on: ${JSON.stringify([last.beats, now.beats])}`);
    last = now;
  }
  assert.notEqual(last.pixels, first.pixels, 'the orbs were painted anew on the screen');
  assert.deepEqual(await answerOf(name), { waiting: true }, `${name} waits for the prompt`);
}

test('a locked keyring\'s prompt holds the store\'s commands, not the dashboard; dismissed, it reads as nothing stored and a refused write', async () => {
  assert.deepEqual(await bridge(driver, 'secure_set', { key: 'anthropic', value: 'sk-ant-kept' }), { ok: null });
  secrets.lock();

  await sendCommand('read', 'secure_get', { key: 'anthropic' });
  const prompt = await prompter.nextPrompt();
  assert.equal(prompt.type, 'password');
  await assertAliveWhileWaiting('read');

  // The whole window while the prompt is up, to be looked at: the dashboard, not a black frame.
  const screen = screenCapture(xvfb.display, 'keyring-prompt-held', windowRect);
  const plate = screen.pixel(430, 455).slice(0, 3);
  assert.ok(plate.every((v) => v >= 10 && v < 60), `the plate shows while the prompt is up: rgb(${plate})`);

  await prompter.dismiss();
  assert.deepEqual(await answered('read'), { ok: null });

  await sendCommand('write', 'secure_set', { key: 'anthropic', value: 'sk-ant-new' });
  await prompter.nextPrompt();
  await assertAliveWhileWaiting('write');
  await prompter.dismiss();
  assert.deepEqual(await answered('write'), { error: 'keychain write failed' });

  // The person types the password: the keyring opens, and the value from before
  // the lock is still the one stored.
  await sendCommand('unlocked', 'secure_get', { key: 'anthropic' });
  await prompter.nextPrompt();
  await prompter.answer(secrets.password);
  assert.deepEqual(await answered('unlocked'), { ok: 'sk-ant-kept' });
  assert.deepEqual(await bridge(driver, 'secure_get', { key: 'anthropic' }), { ok: 'sk-ant-kept' }, 'no second prompt once unlocked');
  assert.equal(prompter.events.filter((e) => e.event === 'prompt').length, 3);
});
