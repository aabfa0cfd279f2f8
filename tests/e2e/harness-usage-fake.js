// The application's own usage server against a local fake of the usage services: the fake on
// 127.0.0.1, a Claude login under a temporary HOME, and the environment that points the server
// the application starts at both.
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { repoRoot } from './harness-common.js';

/** The interpreter these tests run (a virtual environment's, when one is active), for the server too. */
export const python = execFileSync('python3', ['-c', 'import sys; print(sys.executable)'], { encoding: 'utf8' }).trim();

/** What a fake usage service says to a request it does not know. */
export const UNAUTHORIZED = [401, { error: 'unauthorized' }];

/** A fake usage service: `answer(request)` gives the status and the body, sent as JSON. */
export async function startUsageFake(answer) {
  const server = createServer((request, response) => {
    const [status, body] = answer(request);
    response.writeHead(status, { 'Content-Type': 'application/json' });
    response.end(JSON.stringify(body));
  });
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  return { base: `http://127.0.0.1:${server.address().port}`, stop: () => new Promise((done) => server.close(done)) };
}

/** A Claude Code login in `dir` (made if missing), good for the next 8 hours. */
export function claudeLogin(dir, token) {
  mkdirSync(dir, { recursive: true });
  const oauth = { accessToken: token, expiresAt: Date.now() + 8 * 3_600_000, scopes: ['user:inference'], subscriptionType: 'max' };
  writeFileSync(join(dir, '.credentials.json'), JSON.stringify({ claudeAiOauth: oauth }));
}

/**
 * The environment that starts the repository's server under `home` (Claude's login in
 * `home/.claude`, Codex's in `home/.codex`), asking `fake` for both usages every 2 s; `more` adds to it.
 */
export function ownServerEnv(home, fake, more = {}) {
  return {
    HOME: home,
    CLAUDE_CONFIG_DIR: join(home, '.claude'),
    CODEX_HOME: join(home, '.codex'),
    XDG_STATE_HOME: join(home, 'state'),
    GAUGEWELL_PYTHON: python,
    GAUGEWELL_SERVER: join(repoRoot, 'server/server.py'),
    GAUGEWELL_CLAUDE_USAGE_URL: `${fake.base}/claude`,
    GAUGEWELL_CODEX_USAGE_URL: `${fake.base}/codex`,
    GAUGEWELL_POLL_SECONDS: '2',
    ...more,
  };
}
