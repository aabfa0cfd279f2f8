// What a screen reader says of an orb: one sentence, to the minute, so it reads the same
// for a minute at a time rather than changing with every tick of the countdowns.
import { clampPercent, wholePercent } from './gaugeMath';
import { parseIsoInstant } from '../usage/formatCountdown';
import { notStarted, spentText, type Ring } from '../usage/providers';

const MINUTE_MS = 60_000;

/** "2 h 11 min", "3 d 4 h", "45 min"; minutes rounded up, so nothing resets "in 0 min". */
export function resetInWords(milliseconds: number): string {
  const minutes = Math.max(1, Math.ceil(milliseconds / MINUTE_MS));
  const days = Math.floor(minutes / 1440);
  const hours = Math.floor((minutes % 1440) / 60);
  if (days > 0) return hours > 0 ? `${days} d ${hours} h` : `${days} d`;
  if (hours === 0) return `${minutes} min`;
  return minutes % 60 > 0 ? `${hours} h ${minutes % 60} min` : `${hours} h`;
}

/** What is left on a ring, as its caption rounds it. */
export const percentLeft = (ring: Ring) => wholePercent(clampPercent(100 - (ring.figures?.usedPct ?? 0)));

/** "5-hour: 62 % left, resets in 2 h 11 min", "weekly: not started", "Extra usage: 28 % left, €217.30 of €300.00" */
export function ringSpoken(ring: Ring, now: number): string {
  const name = ring.wording.short;
  const figures = ring.figures;
  if (notStarted(figures)) return `${name}: not started`;
  const left = `${name}: ${percentLeft(ring)} % left`;
  if (figures?.money) return `${left}, ${spentText(figures.money)}`;
  const reset = typeof figures?.resetsAt === 'string' ? parseIsoInstant(figures.resetsAt) : null;
  if (reset === null) return left;
  return reset > now ? `${left}, resets in ${resetInWords(reset - now)}` : `${left}, resets now`;
}

/** "Claude, 5-hour: 62 % left, resets in 2 h 11 min; weekly: 80 % left, resets in 3 d 4 h" */
export function orbSpoken(name: string, rings: readonly Ring[], now: number): string {
  return `${name}, ${rings.map((ring) => ringSpoken(ring, now)).join('; ')}`;
}
