// What a document may ask of the shell: windows only on the application's own
// documents, with sane labels and sizes, and no navigation away from the application.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';
import { launchApp, startXvfb, bridge } from './harness.js';

let xvfb, app;
before(async () => {
  xvfb = await startXvfb();
  app = await launchApp({ display: xvfb.display });
});
after(async () => {
  await app?.stop();
  xvfb?.stop();
});

test('window creation with a foreign document, a NUL or overlong label or a huge size is refused', async () => {
  const { driver } = app;
  const refused = [
    [{ label: 'widget-web', url: 'http://127.0.0.1:9/' }, /window url not allowed/],
    [{ label: 'widget-file', url: 'file:///etc/hostname' }, /window url not allowed/],
    [{ label: 'widget-\u0000x', url: 'widget.html?orb=claude' }, /window label not allowed/],
    [{ label: `widget-${'x'.repeat(100000)}`, url: 'widget.html?orb=claude' }, /window label not allowed/],
    [{ label: 'widget-huge', url: 'widget.html?orb=claude', width: 16000, height: 16000 }, /larger than the screen/],
  ];
  for (const [args, error] of refused) {
    const reply = await bridge(driver, 'webview|create_webview_window', args);
    assert.match(reply.error ?? '', error, JSON.stringify(args).slice(0, 80));
  }
  assert.deepEqual(await bridge(driver, 'window|get_all_windows'), { ok: ['main'] });
  // A proper request still works.
  assert.deepEqual(
    await bridge(driver, 'webview|create_webview_window', { label: 'widget-claude', url: 'widget.html?orb=claude', width: 240, height: 300 }),
    { ok: null },
  );
  assert.deepEqual(await bridge(driver, 'window|close', { label: 'widget-claude' }), { ok: null });
});

test('the document cannot navigate to another origin', async () => {
  const { driver } = app;
  for (const target of ['file:///etc/hostname', 'data:text/html,<p>elsewhere']) {
    await driver.executeScript(`location.href = ${JSON.stringify(target)}`);
    // The point: the dashboard is still there a while after asking to leave.
    await sleep(1500);
    assert.equal(await driver.getCurrentUrl(), 'quotasphere://localhost/index.html', target);
    assert.equal(await driver.executeScript('return !!document.getElementById("root")'), true);
  }
});
