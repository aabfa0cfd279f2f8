// The predictive alert: a window that, at its present pace, runs out before it resets.
// Pure, like the threshold alerts: fed each snapshot with the memory it returned last time.
import { formatResetIn, parseIsoInstant } from '../usage/formatCountdown';
import { paceOf, runsOutAt } from '../usage/pace';
import { PROVIDER_KEYS, orbsOf, ringsOf, type RingChoice } from '../usage/providers';
import type { UsageSnapshot } from '../usage/snapshot';
import { MIN_ALERT_GAP_MS, isNewResetPeriod, type Alert } from './alertRules';

/** Per window: the reset instant of the period already warned about, and when the warning went. */
export interface RunOutWarning {
  resetAt: number;
  warnedAt: number | null;
}
export type RunOutMemory = Readonly<Record<string, RunOutWarning>>;

const finite = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);

/**
 * Memory read back from storage: finite instants of the table's providers and their accounts
 * only. A bare instant is what earlier versions kept: a warning of unknown time.
 */
export function restoreRunOutMemory(stored: unknown): RunOutMemory {
  const restored: Record<string, RunOutWarning> = {};
  if (typeof stored !== 'object' || stored === null) return restored;
  for (const [id, value] of Object.entries(stored)) {
    if (!PROVIDER_KEYS.some((key) => id.startsWith(`${key}-`) || id.startsWith(`${key}:`))) continue;
    if (finite(value)) restored[id] = { resetAt: value, warnedAt: null };
    const entry = value as Partial<RunOutWarning> | null;
    if (typeof entry === 'object' && entry !== null && finite(entry.resetAt))
      restored[id] = { resetAt: entry.resetAt, warnedAt: finite(entry.warnedAt) ? entry.warnedAt : null };
  }
  return restored;
}

/** "40 min", "2 h 5 min", "3 days": how far off, roughly. */
export function aboutText(milliseconds: number): string {
  const minutes = Math.max(1, Math.round(milliseconds / 60_000));
  if (minutes < 60) return `${minutes} min`;
  if (minutes < 48 * 60) {
    const hours = Math.floor(minutes / 60);
    return minutes % 60 === 0 ? `${hours} h` : `${hours} h ${minutes % 60} min`;
  }
  return `${Math.round(minutes / 1440)} days`;
}

/** A ring's window that runs out, ahead of now, before its reset. */
interface RunOut {
  /** The orb's key and the window's id, as the threshold alerts name it: "claude-primary". */
  id: string;
  /** The orb as a sentence names it: "Claude", "Claude (Work)". */
  name: string;
  /** Beside the name in the tray, for an orb with two rings: "5-hour". */
  shortName: string;
  place: string;
  at: number;
  resetAt: number;
  lengthMs: number | null;
}

/** Every ring's window with current figures that runs out, ahead of now, before its reset. */
function runOuts(snapshot: UsageSnapshot, now: number, choice?: RingChoice): RunOut[] {
  return orbsOf(snapshot).flatMap((orb) => {
    const rings = ringsOf(orb, choice);
    return rings.flatMap((ring): RunOut[] => {
      const at = runsOutAt(paceOf(orb.entry, ring.id));
      const resetAt = ring.figures?.resetsAt ? parseIsoInstant(ring.figures.resetsAt) : null;
      // Already out is the low alert's to say; a passed reset leaves figures of the old period.
      if (at === null || resetAt === null || at <= now || resetAt <= now || at >= resetAt) return [];
      const { short, place } = ring.wording;
      const length = ring.figures?.lengthSeconds;
      const lengthMs = typeof length === 'number' && length > 0 ? length * 1000 : null;
      return [{ id: `${orb.key}-${ring.id}`, name: orb.name, shortName: rings.length > 1 ? short : '', place, at, resetAt, lengthMs }];
    });
  });
}

const possessive = (window: RunOut) => `${window.name}'s ${window.place.replace(/^the /, '')}`;

/**
 * The warnings this snapshot calls for: one per ring's window per reset period,
 * when a run-out before the reset first appears, and the memory for the next call.
 * Periods are told apart as the threshold alerts tell them (by the window's length),
 * and a window warns at most once an hour, however its reset instant swings.
 */
export function evaluateRunOutAlerts(
  snapshot: UsageSnapshot,
  now: number,
  memory: RunOutMemory,
  choice?: RingChoice,
): { alerts: Alert[]; memory: RunOutMemory } {
  const alerts: Alert[] = [];
  const next: Record<string, RunOutWarning> = { ...memory };
  for (const window of runOuts(snapshot, now, choice)) {
    const { at, resetAt, lengthMs } = window;
    const warned = memory[window.id];
    if (warned && !isNewResetPeriod(warned.resetAt, resetAt, lengthMs, now)) continue;
    if (warned?.warnedAt != null && now - warned.warnedAt < MIN_ALERT_GAP_MS) continue;
    next[window.id] = { resetAt, warnedAt: now };
    alerts.push({
      id: `${window.id}-runout`,
      title: `${window.name} runs out before its reset`,
      body: `${possessive(window)} runs out in about ${aboutText(at - now)}, ${formatResetIn(resetAt - at)} before it resets`,
    });
  }
  return { alerts, memory: next };
}

/** The tray's mention of the window that runs out first, or null. */
export function trayRunOut(snapshot: UsageSnapshot, now: number, choice?: RingChoice): string | null {
  const first = runOuts(snapshot, now, choice).sort((a, b) => a.at - b.at)[0];
  if (!first) return null;
  const name = first.shortName ? `${first.name} ${first.shortName}` : first.name;
  return `${name} runs out in ${formatResetIn(first.at - now)}`;
}
