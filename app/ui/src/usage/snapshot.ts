// What the usage server sends in each stream message, whole: one entry per provider.
export const PROVIDER_KEYS = ['claude', 'codex', 'antigravity'] as const;
export type ProviderKey = (typeof PROVIDER_KEYS)[number];

/** One provider's entry in a snapshot; percentages are percent used (0 to 100). */
export interface ProviderUsage {
  provider?: string;
  rate_limit_pct: number;
  rate_limit_pct_secondary?: number;
  status?: string;
  status_secondary?: string;
  reset_time?: string;
  reset_time_secondary?: string;
  resetsAt: string;
  resetsAt_secondary?: string;
  reset_credits?: number | null;
  ai_credits?: number;
  extraRateWindows?: unknown[];
  /** False when the server has no figures for the provider; `status` then says why. */
  available?: boolean;
  /** When the figures were true at their source (ISO 8601); null without figures. */
  updated_at?: string | null;
  /** The figures are the last known ones, more than 10 minutes old. */
  stale?: boolean;
}

/** Claude and Antigravity report two windows each. */
export interface DualWindowUsage extends ProviderUsage {
  rate_limit_pct_secondary: number;
  resetsAt_secondary: string;
}

export interface UsageSnapshot {
  claude: DualWindowUsage;
  codex: ProviderUsage;
  antigravity: DualWindowUsage;
  /** Who sent it: our server names itself here; another server may say nothing. */
  server?: { name?: unknown; version?: unknown };
}

/** What a window shows until the first message arrives: every quota full, every countdown READY. */
export const DEFAULT_SNAPSHOT: UsageSnapshot = {
  claude: {
    provider: 'Claude',
    rate_limit_pct: 0,
    rate_limit_pct_secondary: 0,
    status: 'NORMAL',
    status_secondary: 'NORMAL',
    reset_time: '',
    reset_time_secondary: '',
    resetsAt: '',
    resetsAt_secondary: '',
  },
  codex: {
    provider: 'Codex',
    rate_limit_pct: 0,
    status: 'NORMAL',
    reset_time: '',
    resetsAt: '',
    reset_credits: null,
  },
  antigravity: {
    provider: 'Antigravity',
    rate_limit_pct: 0,
    rate_limit_pct_secondary: 0,
    status: 'NORMAL',
    status_secondary: 'NORMAL',
    reset_time: '',
    reset_time_secondary: '',
    resetsAt: '',
    resetsAt_secondary: '',
    ai_credits: 780,
    extraRateWindows: [],
  },
};

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

/**
 * A message that carries an entry for each of `keys`. A window that checks
 * fewer than all three must read only the entries it checked.
 */
export function hasProviderEntries(value: unknown, keys: readonly ProviderKey[]): value is UsageSnapshot {
  return isObject(value) && keys.every((key) => isObject(value[key]));
}

/** The dashboard needs all three provider entries to draw. */
export function isUsageSnapshot(value: unknown): value is UsageSnapshot {
  return hasProviderEntries(value, PROVIDER_KEYS);
}
