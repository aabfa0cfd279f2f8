// The shell itself: the dashboard document, the close policy and quitting.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchApp, startXvfb, processAlive, waitFor } from './harness.js';

let xvfb;
before(async () => {
  xvfb = await startXvfb();
});
after(() => xvfb?.stop());

test('the main window shows the dashboard document; closing hides it; SIGTERM ends the process', async () => {
  const app = await launchApp({ display: xvfb.display });
  try {
    const { driver } = app;
    const url = await driver.getCurrentUrl();
    assert.equal(url, 'quotasphere://localhost/index.html');
    assert.equal(await driver.getTitle(), 'AI Compute & Log Dashboard');
    assert.equal(await driver.executeScript('return document.documentElement.lang'), 'en');
    assert.equal(await driver.executeScript('return !!document.getElementById("root")'), true);
    assert.equal(await driver.executeScript('return document.visibilityState'), 'visible');

    // A close request on `main` hides it; the application keeps running.
    await driver.close();
    await waitFor(async () => (await driver.executeScript('return document.visibilityState')) === 'hidden', {
      what: 'dashboard hidden',
    });
    assert.ok(processAlive(app.appPid));
    assert.deepEqual((await driver.getAllWindowHandles()).length, 1);

    process.kill(app.appPid, 'SIGTERM');
    await waitFor(() => !processAlive(app.appPid), { what: 'application ended by SIGTERM' });
  } finally {
    await app.stop();
  }
});
