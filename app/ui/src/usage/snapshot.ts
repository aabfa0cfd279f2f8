// What the usage server sends in each stream message, whole: one entry per
// provider of the table, and the further accounts.
import { PROVIDER_ROWS } from './providerTable';

/** One window as the server lists it under `windows`. */
export interface WindowEntry {
  id: string;
  label?: string;
  used_pct: number;
  /** ISO 8601; null while the window has not started. */
  resets_at: string | null;
  length_seconds?: number | null;
  /** Extra usage in money, in the currency's major units (217.3); null when unknown. */
  spent?: number | null;
  limit?: number | null;
  /** ISO 4217 ("EUR"). */
  currency?: string | null;
}

/** One provider's entry in a snapshot; percentages are percent used (0 to 100). */
export interface ProviderUsage {
  rate_limit_pct: number;
  rate_limit_pct_secondary?: number;
  /** Where the figures come from, or why there are none. */
  status?: string;
  resetsAt: string;
  resetsAt_secondary?: string;
  /** Codex: the resets of the limit left. */
  reset_credits?: number | null;
  /** Every window the plan has. */
  windows?: WindowEntry[];
  /** The rings' window ids, the main ring's first; an older server sends none. */
  rings?: string[];
  /** Short names of window-like entries the server could not place ("limits kind weekly_team"). */
  unknown?: string[];
  /** False when the server has no figures for the provider; `status` then says why. */
  available?: boolean;
  /** When the figures were true at their source (ISO 8601); null without figures. */
  updated_at?: string | null;
  /** Where Claude's figures came from: "statusline" (Claude Code's status line) or "endpoint". */
  source?: string | null;
  /** The figures are the last known ones, more than 10 minutes old. */
  stale?: boolean;
  /** Each window's pace; a window without one is null. Checked before use: `paceOf`. */
  pace?: Readonly<Record<string, unknown>> | null;
}

/** A further account: its provider's entry fields, with its own id and label. */
export interface AccountUsage extends ProviderUsage {
  id: string;
  provider: string;
  label: string;
  /** Its login folder, as the accounts file gives it. */
  config_dir?: string;
}

export interface UsageSnapshot {
  /** A provider's entry under its key; anything else the server adds. */
  readonly [key: string]: unknown;
  /** Who sent it: our server names itself here; another server may say nothing. */
  readonly server?: { name?: unknown; version?: unknown; mode?: unknown };
  readonly accounts?: unknown;
}

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

/** A provider's entry, or undefined when the snapshot has none. */
export function entryOf(snapshot: UsageSnapshot, key: string): ProviderUsage | undefined {
  const entry = snapshot[key];
  return isObject(entry) ? (entry as unknown as ProviderUsage) : undefined;
}

/** The further accounts the snapshot lists; entries without an id, a provider or a label are left out. */
export function accountsOf(snapshot: UsageSnapshot): AccountUsage[] {
  const accounts = snapshot.accounts;
  if (!Array.isArray(accounts)) return [];
  return accounts.filter(
    (account): account is AccountUsage =>
      isObject(account) && typeof account.id === 'string' && typeof account.provider === 'string' && typeof account.label === 'string',
  );
}

/** The accounts file's faults, one line each, as the server reports them. */
export function accountProblemsOf(snapshot: UsageSnapshot): string[] {
  const problems = snapshot.account_problems;
  return Array.isArray(problems) ? problems.filter((problem): problem is string => typeof problem === 'string') : [];
}

/** One [[account]] table as the accounts file writes it, read or refused, with its fault. */
export interface AccountEntry {
  provider: string;
  label: string;
  config_dir: string;
  problem: string | null;
  /** How the account is read, as the file says ("statusline"); absent when it says nothing. */
  source?: string;
}

/** The accounts file as the server read it; `entries` null when it cannot be read as a whole. */
export interface AccountsFile {
  path: string;
  entries: AccountEntry[] | null;
}

const isAccountEntry = (entry: unknown): entry is AccountEntry =>
  isObject(entry) &&
  typeof entry.provider === 'string' &&
  typeof entry.label === 'string' &&
  typeof entry.config_dir === 'string' &&
  (entry.problem === null || typeof entry.problem === 'string');

/**
 * The accounts file, every table of it, as the server reports it; undefined when
 * the snapshot does not say (no message yet, demo figures, an older server) or
 * says it in a shape this client cannot trust to write the file back from.
 */
export function accountsFileOf(snapshot: UsageSnapshot): AccountsFile | undefined {
  const file = snapshot.accounts_file;
  if (!isObject(file) || typeof file.path !== 'string') return undefined;
  if (file.entries === null) return { path: file.path, entries: null };
  if (!Array.isArray(file.entries) || !file.entries.every(isAccountEntry)) return undefined;
  return { path: file.path, entries: file.entries };
}

/** What a window shows until the first message arrives: every quota full, every countdown READY. */
export const DEFAULT_SNAPSHOT: UsageSnapshot = Object.fromEntries(
  PROVIDER_ROWS.map(({ key }) => [
    key,
    {
      rate_limit_pct: 0,
      rate_limit_pct_secondary: 0,
      resetsAt: '',
      resetsAt_secondary: '',
      reset_credits: null,
    },
  ]),
);

/**
 * A message that carries an entry for each of `keys`. A window that checks
 * fewer than all of them must read only the entries it checked.
 */
export function hasProviderEntries(value: unknown, keys: readonly string[]): value is UsageSnapshot {
  return isObject(value) && keys.every((key) => isObject(value[key]));
}

/** The dashboard needs every provider's entry to draw. */
export function isUsageSnapshot(value: unknown): value is UsageSnapshot {
  return hasProviderEntries(
    value,
    PROVIDER_ROWS.map((row) => row.key),
  );
}
