// What the tray says: the lowest remaining quota and whose it is, whether any window is low,
// and the window that runs out first. The notifications themselves are the usage server's.
import { formatResetIn, parseIsoInstant } from '../usage/formatCountdown';
import { paceOf, runsOutAt } from '../usage/pace';
import { orbsOf, ringsOf, type RingChoice, type WindowFigures } from '../usage/providers';
import type { UsageSnapshot } from '../usage/snapshot';
import { isStale } from '../usage/staleness';

/** One quota window as a person calls it, with its figures. */
interface WatchedWindow {
  /** The orb as a sentence names it: "Claude", "Claude (Work)". */
  name: string;
  /** Short name beside it; empty for an orb with one ring. */
  shortName: string;
  figures: WindowFigures | undefined;
  available: boolean;
  stale: boolean;
}

/** The windows the rings of every orb show, each orb's main ring first. */
function watchedWindows(snapshot: UsageSnapshot, now: number, choice?: RingChoice): WatchedWindow[] {
  return orbsOf(snapshot).flatMap((orb) => {
    const rings = ringsOf(orb, choice);
    return rings.map((ring) => ({
      name: orb.name,
      shortName: rings.length > 1 ? ring.wording.short : '',
      figures: ring.figures,
      available: orb.entry !== undefined && orb.entry.available !== false,
      stale: isStale(orb.entry, now),
    }));
  });
}

/** A window's figures, or null when the server has none for its orb. */
function figuresOf(window: WatchedWindow) {
  if (!window.available || !window.figures) return null;
  const { usedPct, resetsAt } = window.figures;
  return {
    remaining: 100 - usedPct,
    resetAt: typeof resetsAt === 'string' ? parseIsoInstant(resetsAt) : null,
    stale: window.stale,
  };
}

// Whole percent rounded down, so a figure below the threshold never reads as the threshold.
const percentText = (remaining: number) => `${Math.max(0, Math.floor(remaining))} %`;
const shownName = (window: { name: string; shortName: string }) => (window.shortName ? `${window.name} ${window.shortName}` : window.name);

export interface TrayStatus {
  tooltip: string;
  /** Some window with current figures is below the threshold. */
  anyLow: boolean;
}

/** The tray's tooltip (the lowest remaining quota and whose it is) and whether any window is low. */
export function trayStatus(snapshot: UsageSnapshot, threshold: number, now: number, rings?: RingChoice): TrayStatus {
  let lowest: { window: WatchedWindow; remaining: number } | null = null;
  let anyLow = false;
  for (const window of watchedWindows(snapshot, now, rings)) {
    const figures = figuresOf(window);
    if (!figures) continue;
    // A window whose reset has passed is full again, whatever its last figures said.
    const remaining = figures.resetAt !== null && figures.resetAt <= now ? 100 : figures.remaining;
    if (!lowest || remaining < lowest.remaining) lowest = { window, remaining };
    if (remaining < threshold && !figures.stale) anyLow = true;
  }
  if (!lowest) return { tooltip: 'Quotasphere: no usage figures', anyLow: false };
  return { tooltip: `${shownName(lowest.window)} ${percentText(lowest.remaining)} left (lowest)`, anyLow };
}

/** The tray's mention of the ring window that runs out first, ahead of now and before its reset, or null. */
export function trayRunOut(snapshot: UsageSnapshot, now: number, choice?: RingChoice): string | null {
  let first: { name: string; shortName: string; at: number } | null = null;
  for (const orb of orbsOf(snapshot)) {
    const rings = ringsOf(orb, choice);
    for (const ring of rings) {
      const at = runsOutAt(paceOf(orb.entry, ring.id));
      const resetAt = ring.figures?.resetsAt ? parseIsoInstant(ring.figures.resetsAt) : null;
      // Already out is the low figure's to say; a passed reset leaves figures of the old period.
      if (at === null || resetAt === null || at <= now || resetAt <= now || at >= resetAt) continue;
      if (!first || at < first.at) first = { name: orb.name, shortName: rings.length > 1 ? ring.wording.short : '', at };
    }
  }
  return first && `${shownName(first)} runs out in ${formatResetIn(first.at - now)}`;
}
