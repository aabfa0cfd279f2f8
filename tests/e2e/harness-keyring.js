// A real Secret Service for the tests: tests/with-keyring.sh, the helper the C++
// integration test runs under too, holds a session bus of its own with an
// unlocked gnome-keyring on it until its standard input closes. The bus starts
// nothing on demand, so a stopped keyring stays stopped and no real keyring is touched.
import { spawn, execFileSync } from 'node:child_process';
import { once } from 'node:events';
import { join } from 'node:path';
import { repoRoot, waitFor } from './harness-common.js';

const helper = join(repoRoot, 'tests/with-keyring.sh');
// Inside the helper: tell the bus address and the keyring's pid, then hold until stdin closes.
const hold = 'printf "%s\\n%s\\n" "$DBUS_SESSION_BUS_ADDRESS" "$QS_TEST_KEYRING_PID"; exec cat >/dev/null';

export async function startSecretService() {
  const session = spawn(helper, ['sh', '-c', hold], { stdio: ['pipe', 'pipe', 'inherit'] });
  let printed = '';
  session.stdout.on('data', (chunk) => (printed += chunk));
  const [address, keyringPid] = await waitFor(
    () => {
      const lines = printed.split('\n');
      return lines.length > 2 && lines.slice(0, 2);
    },
    { what: 'gnome-keyring on the private bus', timeout: 20000 },
  );

  const call = (...args) =>
    execFileSync('gdbus', ['call', '--address', address, ...args], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
  const serviceUp = () =>
    call('--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus', '--method',
      'org.freedesktop.DBus.NameHasOwner', 'org.freedesktop.secrets').includes('true');
  const service = (method, ...args) =>
    call('--dest', 'org.freedesktop.secrets', '--object-path', '/org/freedesktop/secrets', '--method',
      `org.freedesktop.Secret.Service.${method}`, ...args);
  return {
    address,
    // The store's own view of the items for a key, whoever stored them.
    items(key) {
      const found = service('SearchItems', `{'service': 'Quotasphere', 'account': '${key}'}`);
      return [...found.matchAll(/'(\/org\/freedesktop\/secrets\/collection\/[^']+)'/g)].map((m) => m[1]);
    },
    attributes(item) {
      return call('--dest', 'org.freedesktop.secrets', '--object-path', item, '--method',
        'org.freedesktop.DBus.Properties.Get', 'org.freedesktop.Secret.Item', 'Attributes');
    },
    defaultCollection: () => /'(\/[^']+)'/.exec(service('ReadAlias', 'default'))[1],
    async stopKeyring() {
      process.kill(Number(keyringPid), 'SIGTERM');
      await waitFor(() => !serviceUp(), { what: 'keyring gone from the bus' });
    },
    // The helper then stops the keyring and the bus and removes its directory.
    async stop() {
      if (session.exitCode !== null || session.signalCode !== null) return;
      const exited = once(session, 'exit');
      session.stdin.end();
      await exited;
    },
  };
}
