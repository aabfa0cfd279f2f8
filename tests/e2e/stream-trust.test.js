// What the dashboard makes of the server on port 8000: a server that does not name
// itself as ours is marked.
// Run under `flock /tmp/qs-port-8000.lock`.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { launchApp, startXvfb, readDashboard, waitFor, portOpen } from './harness.js';

let xvfb;
before(async () => {
  xvfb = await startXvfb();
});
after(() => xvfb?.stop());

const provider = (pct) => ({ rate_limit_pct: pct, resetsAt: '', rate_limit_pct_secondary: 0, resetsAt_secondary: '', available: true });
const snapshot = { claude: provider(20), codex: provider(30), antigravity: provider(40) };

// A foreign server on 8000 that keeps the stream contract: one snapshot on connect,
// then, unless `silent`, the same again every second.
async function foreignServer({ silent = false } = {}) {
  const server = createServer((request, response) => {
    response.writeHead(200, {
      'content-type': 'text/event-stream',
      'access-control-allow-origin': request.headers.origin ?? '*',
    });
    const send = () => response.write(`data: ${JSON.stringify(snapshot)}\n\n`);
    send();
    if (!silent) {
      const timer = setInterval(send, 1000);
      response.on('close', () => clearInterval(timer));
    }
  });
  await new Promise((done) => server.listen(8000, '127.0.0.1', done));
  return {
    close: () => new Promise((done) => { server.closeAllConnections(); server.close(done); }),
  };
}

test('a foreign server on 8000 shows its figures under an UNVERIFIED SERVER mark', async () => {
  assert.equal(await portOpen(8000), false, 'port 8000 is taken: run under flock /tmp/qs-port-8000.lock');
  const server = await foreignServer({ silent: false });
  const app = await launchApp({ display: xvfb.display });
  try {
    const view = await waitFor(async () => {
      const v = await readDashboard(app.driver);
      return v.badge === 'LIVE_SYNC' && v.orbs[1]?.captions[0] === 'CODEX REMAINING 70%' ? v : null;
    }, { what: "the foreign server's figures", timeout: 30000 });
    assert.equal(view.badge, 'LIVE_SYNC');
    const mark = await app.driver.executeScript("return document.querySelector('.status-unverified')?.textContent ?? null");
    assert.equal(mark, 'UNVERIFIED SERVER');
  } finally {
    await app.stop();
    await server.close();
  }
});
