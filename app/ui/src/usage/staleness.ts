import { parseIsoInstant } from './formatCountdown';

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;
/** As the server counts it: figures read longer ago than this are stale. */
export const STALE_AFTER_MS = 10 * MINUTE;

/**
 * Whether an entry's figures are stale: the server says so, or they are older
 * than it allows by their own reading instant. The page does not take the
 * server's word alone: a server whose loop stopped goes on sending the same
 * snapshot, `stale: false` and all.
 */
export function isStale(entry: { stale?: unknown; updated_at?: unknown } | undefined, now: number): boolean {
  if (!entry) return false;
  if (entry.stale === true) return true;
  if (typeof entry.updated_at !== 'string') return false;
  const instant = parseIsoInstant(entry.updated_at);
  return instant !== null && now - instant > STALE_AFTER_MS;
}

/**
 * How old stale figures are, coarsely ("17 MIN", "3 H", "2 D"): enough to judge
 * whether to trust them. Null when the reading instant is missing or unreadable.
 */
export function staleAge(updatedAt: unknown, now: number): string | null {
  if (typeof updatedAt !== 'string') return null;
  const instant = parseIsoInstant(updatedAt);
  if (instant === null) return null;
  const age = Math.max(0, now - instant);
  if (age < HOUR) return `${Math.floor(age / MINUTE)} MIN`;
  if (age < 2 * DAY) return `${Math.floor(age / HOUR)} H`;
  return `${Math.floor(age / DAY)} D`;
}
