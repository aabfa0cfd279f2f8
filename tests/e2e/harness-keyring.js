// A real Secret Service for the tests: tests/with-keyring.sh, the helper the C++
// integration test runs under too, holds a session bus of its own with an
// unlocked gnome-keyring on it until its standard input closes. The bus starts
// nothing on demand, so a stopped keyring stays stopped and no real keyring is touched.
// The keyring can be locked, and fakes/keyring_prompter.py stands in for the
// desktop's password prompt when gnome-keyring asks to unlock it.
import { spawn, execFileSync } from 'node:child_process';
import { once } from 'node:events';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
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
  const defaultCollection = () => /'(\/[^']+)'/.exec(service('ReadAlias', 'default'))[1];
  let prompter;
  return {
    address,
    // The login keyring's password, as tests/with-keyring.sh sets it.
    password: 'quotasphere-test',
    // The store's own view of the items for a key, whoever stored them.
    items(key) {
      const found = service('SearchItems', `{'service': 'Quotasphere', 'account': '${key}'}`);
      return [...found.matchAll(/'(\/org\/freedesktop\/secrets\/collection\/[^']+)'/g)].map((m) => m[1]);
    },
    attributes(item) {
      return call('--dest', 'org.freedesktop.secrets', '--object-path', item, '--method',
        'org.freedesktop.DBus.Properties.Get', 'org.freedesktop.Secret.Item', 'Attributes');
    },
    defaultCollection,
    // Locks the default collection, as the desktop does after a while or on a lock screen.
    lock() {
      const collection = defaultCollection();
      const answer = service('Lock', `['${collection}']`);
      if (!answer.includes(`'${collection}'`)) throw new Error(`the keyring did not lock: ${answer}`);
    },
    // The desktop's password prompt on this bus; see startPrompter below.
    async startPrompter() {
      prompter = await startPrompter(address);
      return prompter;
    },
    async stopKeyring() {
      process.kill(Number(keyringPid), 'SIGTERM');
      await waitFor(() => !serviceUp(), { what: 'keyring gone from the bus' });
    },
    // The helper then stops the keyring and the bus and removes its directory.
    async stop() {
      prompter?.stop();
      if (session.exitCode !== null || session.signalCode !== null) return;
      const exited = once(session, 'exit');
      session.stdin.end();
      await exited;
    },
  };
}

// The fake system prompter on the bus at `address`. gnome-keyring finds it under
// the prompter's usual name. `nextPrompt()` resolves when a prompt is showing (it
// stays up until `dismiss()` or `answer(password)`); `events` holds every line it wrote.
async function startPrompter(address) {
  const fake = spawn('/usr/bin/python3', [join(repoRoot, 'tests/e2e/fakes/keyring_prompter.py')], {
    stdio: ['pipe', 'pipe', 'inherit'],
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: address },
  });
  const events = [];
  createInterface({ input: fake.stdout }).on('line', (line) => events.push(JSON.parse(line)));
  await waitFor(() => events.some((e) => e.event === 'ready'), { what: 'fake keyring prompter' });
  let seen = 0;
  const answered = async (line) => {
    const before = events.length;
    fake.stdin.write(`${line}\n`);
    const event = await waitFor(() => events.slice(before).find((e) => e.event === 'answered' || e.event === 'error'), {
      what: `the prompter's answer to "${line.split(' ')[0]}"`,
    });
    if (event.event === 'error') throw new Error(`prompter: ${JSON.stringify(event)}`);
  };
  return {
    events,
    async nextPrompt({ timeout = 15000 } = {}) {
      const prompts = () => events.filter((e) => e.event === 'prompt');
      const prompt = await waitFor(() => prompts()[seen], { what: 'a keyring prompt', timeout });
      seen++;
      return prompt;
    },
    dismiss: () => answered('dismiss'),
    answer: (password) => answered(`answer ${password}`),
    stop: () => fake.kill('SIGKILL'),
  };
}
