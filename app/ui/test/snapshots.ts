// Snapshots for the desktop tests: every window live and full, resets ahead of NOW.
import type { UsageSnapshot } from '../src/usage/snapshot';

export const NOW = Date.UTC(2027, 0, 15, 8, 0, 0);
/** The instant `minutes` after NOW, as the server writes it. */
export const at = (minutes: number) => new Date(NOW + minutes * 60_000).toISOString();
export const FIVE_HOUR_RESET = at(102); // 1:42 from NOW
export const WEEKLY_RESET = at(5 * 1440 + 190); // 5d 3:10

type Entry = Record<string, unknown>;

const RING_FIELDS = [
  ['primary', 'rate_limit_pct', 'resetsAt'],
  ['secondary', 'rate_limit_pct_secondary', 'resetsAt_secondary'],
] as const;

/** The entry with the `windows` list the server sends beside the flat fields, unless it brings its own. */
function withWindows(entry: Entry, lengths: [number | null, number | null]): Entry {
  if ('windows' in entry) return entry;
  const windows = RING_FIELDS.filter(([, used]) => used in entry).map(([id, used, reset], i) => ({
    id,
    used_pct: entry[used],
    resets_at: typeof entry[reset] === 'string' && entry[reset] !== '' ? entry[reset] : null,
    length_seconds: lengths[i],
  }));
  return { ...entry, windows };
}

const FIVE_HOURS_S = 5 * 3600;
const WEEK_S = 7 * 86400;

export function snapshot(changes: { claude?: Entry; codex?: Entry; antigravity?: Entry } = {}): UsageSnapshot {
  const live = { available: true, stale: false, status: 'Demo figures' };
  return {
    claude: withWindows({ rate_limit_pct: 0, resetsAt: FIVE_HOUR_RESET, rate_limit_pct_secondary: 0, resetsAt_secondary: WEEKLY_RESET, ...live, ...changes.claude }, [FIVE_HOURS_S, WEEK_S]),
    codex: withWindows({ rate_limit_pct: 0, resetsAt: at(200), reset_credits: null, ...live, ...changes.codex }, [FIVE_HOURS_S, WEEK_S]),
    // Antigravity's pools declare no length.
    antigravity: withWindows({ rate_limit_pct: 0, resetsAt: at(300), rate_limit_pct_secondary: 0, resetsAt_secondary: at(240), ...live, ...changes.antigravity }, [null, null]),
  } as UsageSnapshot;
}

/** Claude's 5-hour window at `used` percent, the rest as `snapshot()`. */
export const claude = (used: number, more: Entry = {}) => snapshot({ claude: { rate_limit_pct: used, ...more } });

/** A `windows` list as the server sends it: [id, label, used %, reset instant or null]. */
export const windowList = (...windows: [string, string, number, string | null][]) =>
  windows.map(([id, label, used_pct, resets_at]) => ({ id, label, used_pct, resets_at, length_seconds: null }));

/**
 * Claude's entry for plans the newer server describes with `rings`: the largest plan has no
 * 5-hour window (its weekly one on the main ring, a model's weekly on the second), a team plan
 * only extra usage, counted in money. Both name a window-like entry the server could not place.
 */
export const CLAUDE_PLANS = {
  noFiveHour: {
    rate_limit_pct: 40,
    resetsAt: WEEKLY_RESET,
    rate_limit_pct_secondary: 75,
    resetsAt_secondary: at(1500),
    windows: [
      { id: 'secondary', label: 'Weekly', used_pct: 40, resets_at: WEEKLY_RESET, length_seconds: WEEK_S },
      { id: 'weekly_claude_fable_1', label: 'Weekly Fable', used_pct: 75, resets_at: at(1500), length_seconds: WEEK_S },
      { id: 'extra_usage', label: 'Extra usage', used_pct: 72.43, resets_at: null, length_seconds: null, spent: 217.3, limit: 300, currency: 'EUR' },
    ],
    rings: ['secondary', 'weekly_claude_fable_1'],
    unknown: ['limits kind weekly_team'],
  },
  extraOnly: {
    rate_limit_pct: 72.43,
    resetsAt: '',
    rate_limit_pct_secondary: 0,
    resetsAt_secondary: '',
    windows: [{ id: 'extra_usage', label: 'Extra usage', used_pct: 72.43, resets_at: null, length_seconds: null, spent: 217.3, limit: 300, currency: 'EUR' }],
    rings: ['extra_usage'],
    unknown: [],
  },
};
