// The shell itself: the dashboard document, the close policy and quitting.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchApp, startXvfb, processAlive, waitFor, clickAt, bridge } from './harness.js';

let xvfb;
before(async () => {
  xvfb = await startXvfb();
});
after(() => xvfb?.stop());

test('the main window shows the dashboard document; closing hides it; SIGTERM ends the process', async () => {
  const app = await launchApp({ display: xvfb.display, statusArea: true });
  try {
    const { driver } = app;
    const url = await driver.getCurrentUrl();
    assert.equal(url, 'quotasphere://localhost/index.html');
    assert.equal(await driver.getTitle(), 'AI Compute & Log Dashboard');
    assert.equal(await driver.executeScript('return document.documentElement.lang'), 'en');
    assert.equal(await driver.executeScript('return !!document.getElementById("root")'), true);
    assert.equal(await driver.executeScript('return document.visibilityState'), 'visible');

    const visibility = () => driver.executeScript('return document.visibilityState');

    // The window's own close button asks to close; `main` is hidden instead.
    const rect = await driver.manage().window().getRect();
    clickAt(xvfb.display, rect.x + 20, rect.y + 19);
    await waitFor(async () => (await visibility()) === 'hidden', { what: 'dashboard hidden by its close button' });
    assert.ok(processAlive(app.appPid));

    // The window API shows it again, and a close through the window API hides it too.
    assert.deepEqual(await bridge(driver, 'window|show'), { ok: null });
    await waitFor(async () => (await visibility()) === 'visible', { what: 'dashboard shown' });
    assert.deepEqual(await bridge(driver, 'window|close'), { ok: null });
    await waitFor(async () => (await visibility()) === 'hidden', { what: 'dashboard hidden by the window API' });
    assert.ok(processAlive(app.appPid));
    assert.deepEqual(await bridge(driver, 'window|get_all_windows'), { ok: ['main'] });

    process.kill(app.appPid, 'SIGTERM');
    await waitFor(() => !processAlive(app.appPid), { what: 'application ended by SIGTERM' });
  } finally {
    await app.stop();
  }
});
