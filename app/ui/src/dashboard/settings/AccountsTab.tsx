import { useState } from 'preact/hooks';
import { writeAccounts, type AccountRecord } from '../../desktop/desktopEffects';
import { PROVIDER_ROWS } from '../../usage/providerTable';
import { accountProblemsOf, accountsFileOf, type AccountEntry, type UsageSnapshot } from '../../usage/snapshot';

// The providers whose tools keep several logins.
const WITH_ACCOUNTS = PROVIDER_ROWS.filter((row) => row.accounts);

const textOf = (event: Event) => (event.currentTarget as HTMLInputElement).value;

// What goes back to the file: an entry as the file has it is kept unchecked,
// so an account the server refuses survives every save until it is removed.
const kept = ({ provider, label, config_dir, source }: AccountEntry): AccountRecord => ({
  provider,
  label,
  config_dir,
  ...(source !== undefined && { source }),
  kept: true,
});
const checked = (entry: AccountRecord): AccountEntry => ({ ...entry, problem: null });
// Beside its account a fault needs only its line: "line 9: unknown provider 'gemini'".
const withoutPath = (problem: string, path = '') => (path && problem.startsWith(`${path} `) ? problem.slice(path.length + 1) : problem);

/**
 * The further accounts: every table of the file as the server read it, the
 * refused ones with their fault too, added, renamed and removed by writing the
 * whole list back through the shell. Nothing is written while the server has
 * not said what the file holds, or says it cannot read it: that list would
 * replace accounts nobody has seen. The orbs follow once the server has read
 * the file again.
 */
export function AccountsTab({ snapshot, write = writeAccounts }: { snapshot: UsageSnapshot; write?: (accounts: AccountRecord[]) => Promise<void> }) {
  const file = accountsFileOf(snapshot);
  const reported = file?.entries ?? null;
  // Until the server has read the file again, the list is the one just written.
  const [written, setWritten] = useState<{ over: string; entries: AccountEntry[] } | null>(null);
  const reportedText = JSON.stringify(reported);
  const entries = written && written.over === reportedText ? written.entries : reported;
  const [names, setNames] = useState<Record<number, string>>({});
  const [draft, setDraft] = useState<AccountRecord>({ provider: WITH_ACCOUNTS[0]?.key ?? '', label: '', config_dir: '' });
  const [message, setMessage] = useState<{ text: string; error: boolean } | null>(null);

  const save = (next: { record: AccountRecord; entry: AccountEntry }[], done: string) =>
    write(next.map(({ record }) => record)).then(
      () => {
        setWritten({ over: reportedText, entries: next.map(({ entry }) => entry) });
        setNames({});
        setMessage({ text: done, error: false });
        return true;
      },
      (error: unknown) => {
        setMessage({ text: String(error), error: true });
        return false;
      },
    );

  const listed = (entries ?? []).map((entry) => ({ record: kept(entry), entry }));
  const add = async () => {
    if (await save([...listed, { record: draft, entry: checked(draft) }], `Added ${draft.label}; its orb appears in a few seconds`)) {
      setDraft({ ...draft, label: '', config_dir: '' });
    }
  };
  const rename = (index: number) => {
    const { provider, config_dir } = listed[index].record;
    const record = { provider, label: names[index], config_dir };
    return save(
      listed.map((item, i) => (i === index ? { record, entry: checked(record) } : item)),
      `Renamed to ${names[index]}`,
    );
  };
  const remove = (index: number) =>
    save(
      listed.filter((_, i) => i !== index),
      `Removed ${listed[index].entry.label || 'the account'}`,
    );

  return (
    <>
      <div class="setting-section">
        <h3 class="section-title">Accounts</h3>
        <p class="section-desc">Further logins, each an orb of its own; the login each tool uses by itself is always shown</p>
        {entries?.length === 0 && <p class="section-desc account-none">No further accounts</p>}
        <ul class="account-list">
          {(entries ?? []).map((account, index) => (
            <li key={`${index}:${account.provider}:${account.label}`} class={account.problem ? 'account-row refused' : 'account-row'}>
              <span class="account-provider">{PROVIDER_ROWS.find((row) => row.key === account.provider)?.name ?? account.provider}</span>
              <input
                class="setting-input account-label"
                aria-label={`Label of ${account.label}`}
                maxLength={64}
                value={names[index] ?? account.label}
                onInput={(e) => setNames({ ...names, [index]: textOf(e) })}
              />
              <button
                type="button"
                class="setting-btn"
                disabled={names[index] === undefined || names[index] === account.label}
                onClick={() => rename(index)}
              >
                Rename
              </button>
              <button type="button" class="setting-btn danger" aria-label={`Remove ${account.label}`} onClick={() => remove(index)}>
                Remove
              </button>
              <span class="account-folder" title={account.config_dir}>
                {account.config_dir}
              </span>
              {account.problem && <span class="account-problem">{withoutPath(account.problem, file?.path)}</span>}
            </li>
          ))}
        </ul>
        {file === undefined && (
          <p class="section-desc account-unknown">
            {snapshot.server?.mode === 'demo'
              ? 'Demo figures: the usage server does not read the accounts file, so these settings do not write it'
              : 'Waiting for the usage server to read the accounts file'}
          </p>
        )}
        {file !== undefined && entries === null && (
          <>
            {accountProblemsOf(snapshot).map((problem) => (
              <p key={problem} class="section-desc account-problem">
                {problem}
              </p>
            ))}
            <p class="section-desc account-unknown">Fix {file.path} by hand or move it aside: these settings do not write over a file they cannot read</p>
          </>
        )}
      </div>
      <div class="setting-section">
        <h3 class="section-title">Add an account</h3>
        <div class="setting-group">
          <label for="account-provider">Provider</label>
          <select
            id="account-provider"
            class="setting-input"
            value={draft.provider}
            onChange={(e) => setDraft({ ...draft, provider: (e.currentTarget as HTMLSelectElement).value })}
          >
            {WITH_ACCOUNTS.map((row) => (
              <option key={row.key} value={row.key}>
                {row.name}
              </option>
            ))}
          </select>
        </div>
        <div class="setting-group">
          <label for="account-label">Label</label>
          <input
            id="account-label"
            class="setting-input"
            maxLength={64}
            placeholder="Work"
            value={draft.label}
            onInput={(e) => setDraft({ ...draft, label: textOf(e) })}
          />
        </div>
        <div class="setting-group">
          <label for="account-folder">Login folder</label>
          <input
            id="account-folder"
            class="setting-input"
            placeholder={`/home/you/… (${WITH_ACCOUNTS.find((row) => row.key === draft.provider)?.accounts?.folderHint ?? 'its login folder'})`}
            value={draft.config_dir}
            onInput={(e) => setDraft({ ...draft, config_dir: textOf(e) })}
          />
        </div>
        <button
          type="button"
          class="setting-btn"
          disabled={entries === null || draft.label.trim() === '' || draft.config_dir.trim() === ''}
          onClick={add}
        >
          Add account
        </button>
        {message && <p class={message.error ? 'section-desc account-error' : 'section-desc account-saved'}>{message.text}</p>}
      </div>
    </>
  );
}
