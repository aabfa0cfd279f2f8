import { useState } from 'preact/hooks';
import { writeAccounts, type AccountRecord } from '../../desktop/desktopEffects';
import { PROVIDER_ROWS } from '../../usage/providerTable';
import { accountProblemsOf, accountsOf, type UsageSnapshot } from '../../usage/snapshot';

// The providers whose tools keep several logins.
const WITH_ACCOUNTS = PROVIDER_ROWS.filter((row) => row.accounts);

const textOf = (event: Event) => (event.currentTarget as HTMLInputElement).value;

/**
 * The further accounts: listed from the snapshot (the server reads the file),
 * added, renamed and removed by writing the whole list back through the shell.
 * The orbs follow once the server has read the file again.
 */
export function AccountsTab({ snapshot, write = writeAccounts }: { snapshot: UsageSnapshot; write?: (accounts: AccountRecord[]) => Promise<void> }) {
  const listed: AccountRecord[] = accountsOf(snapshot).map(({ provider, label, config_dir }) => ({
    provider,
    label,
    config_dir: config_dir ?? '',
  }));
  const [names, setNames] = useState<Record<number, string>>({});
  const [draft, setDraft] = useState<AccountRecord>({ provider: WITH_ACCOUNTS[0]?.key ?? '', label: '', config_dir: '' });
  const [message, setMessage] = useState<{ text: string; error: boolean } | null>(null);

  const save = (accounts: AccountRecord[], done: string) =>
    write(accounts).then(
      () => {
        setNames({});
        setMessage({ text: done, error: false });
        return true;
      },
      (error: unknown) => {
        setMessage({ text: String(error), error: true });
        return false;
      },
    );

  const add = async () => {
    if (await save([...listed, draft], `Added ${draft.label}; its orb appears in a few seconds`)) setDraft({ ...draft, label: '', config_dir: '' });
  };
  const rename = (index: number) =>
    save(
      listed.map((account, i) => (i === index ? { ...account, label: names[index] } : account)),
      `Renamed to ${names[index]}`,
    );
  const remove = (index: number) =>
    save(
      listed.filter((_, i) => i !== index),
      `Removed ${listed[index].label}`,
    );

  return (
    <>
      <div class="setting-section">
        <h3 class="section-title">Accounts</h3>
        <p class="section-desc">Further logins, each an orb of its own; the login each tool uses by itself is always shown</p>
        {listed.length === 0 && <p class="section-desc account-none">No further accounts</p>}
        <ul class="account-list">
          {listed.map((account, index) => (
            <li key={`${account.provider}:${account.label}`} class="account-row">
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
            </li>
          ))}
        </ul>
        {accountProblemsOf(snapshot).map((problem) => (
          <p key={problem} class="section-desc account-problem">
            {problem}
          </p>
        ))}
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
        <button type="button" class="setting-btn" disabled={draft.label.trim() === '' || draft.config_dir.trim() === ''} onClick={add}>
          Add account
        </button>
        {message && <p class={message.error ? 'section-desc account-error' : 'section-desc account-saved'}>{message.text}</p>}
      </div>
    </>
  );
}
