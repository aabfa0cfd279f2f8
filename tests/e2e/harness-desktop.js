// A desktop session of our own for the application: a private session bus that
// starts nothing on demand, and on it the fake status area and notification
// service of fakes/desktop_session.py.
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { repoRoot, waitFor } from './harness-common.js';

export async function startSessionBus() {
  const dir = mkdtempSync(join(tmpdir(), 'qs-bus-'));
  mkdirSync(join(dir, 'run'), { mode: 0o700 });
  writeFileSync(
    join(dir, 'bus.conf'),
    `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=${join(dir, 'run')}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`,
  );
  const bus = spawn('dbus-daemon', [`--config-file=${join(dir, 'bus.conf')}`, '--nofork', '--print-address=1'], {
    stdio: ['ignore', 'pipe', 'ignore'],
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
