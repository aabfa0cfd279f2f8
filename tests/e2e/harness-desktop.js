// A desktop session of our own for the application: a private session bus that
// starts nothing on demand, and on it the fake status area and notification
// service of fakes/desktop_session.py.
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { repoRoot, waitFor } from './harness-common.js';

export async function startSessionBus() {
  const dir = mkdtempSync(join(tmpdir(), 'qs-bus-'));
  mkdirSync(join(dir, 'run'), { mode: 0o700 });
  // The bus listens in its runtime directory, removed with it.
  const bus = spawn('dbus-daemon', [`--config-file=${join(repoRoot, 'tests/private-bus.conf')}`, '--nofork', '--print-address=1'], {
    stdio: ['ignore', 'pipe', 'ignore'],
    env: { ...process.env, XDG_RUNTIME_DIR: join(dir, 'run') },
  });
  let printed = '';
  bus.stdout.on('data', (chunk) => (printed += chunk));
  const address = await waitFor(() => printed.includes('\n') && printed.trim(), { what: 'private bus address' });
  return {
    address,
    dir,
    stop() {
      bus.kill('SIGKILL');
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

// The fake desktop services on `address`. `events` holds what the fake saw (registered
// tray items, notifications); `request` asks it, as a status area would, and resolves
// with its answer.
export async function startDesktopSession(address) {
  const fake = spawn('/usr/bin/python3', [join(repoRoot, 'tests/e2e/fakes/desktop_session.py')], {
    stdio: ['pipe', 'pipe', 'inherit'],
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: address },
  });
  const events = [];
  const answers = [];
  createInterface({ input: fake.stdout }).on('line', (line) => {
    const message = JSON.parse(line);
    (message.event ? events : answers).push(message);
  });
  await waitFor(() => events.some((e) => e.event === 'ready'), { what: 'fake desktop session' });
  return {
    events,
    notifications: () => events.filter((e) => e.event === 'notify'),
    async request(message) {
      const before = answers.length;
      fake.stdin.write(`${JSON.stringify(message)}\n`);
      const answer = await waitFor(() => answers[before], { what: `answer to ${JSON.stringify(message)}` });
      if (answer.error) throw new Error(answer.error);
      return answer;
    },
    stop: () => fake.kill('SIGKILL'),
  };
}
