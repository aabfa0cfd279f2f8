import { parseIsoInstant } from './formatCountdown';

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;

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
