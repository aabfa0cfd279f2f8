// When a quota window deserves a desktop notification, and what the tray says.
// Pure: the dashboard feeds each snapshot (and the passing time) through
// `evaluateAlerts` with the memory it returned last time.
import { formatResetIn, parseIsoInstant } from '../usage/formatCountdown';
import { PROVIDER_KEYS, orbsOf, ringsOf, type RingChoice, type WindowFigures } from '../usage/providers';
import type { UsageSnapshot } from '../usage/snapshot';
import { isStale } from '../usage/staleness';

export { formatResetIn };

/** One quota window as a person calls it, with its figures. */
interface WatchedWindow {
  /** The orb's key and the window's id: "claude-primary", "claude:work-secondary". */
  id: string;
  /** The orb as a sentence names it: "Claude", "Claude (Work)". */
  name: string;
  /** Short name for the tray's tooltip; empty for an orb with one ring. */
  shortName: string;
  /** As it reads in a sentence: "18 % left in the 5-hour window". */
  place: string;
  figures: WindowFigures | undefined;
  available: boolean;
  stale: boolean;
}

/** The windows the rings of every orb show, each orb's main ring first. */
function watchedWindows(snapshot: UsageSnapshot, now: number, choice?: RingChoice): WatchedWindow[] {
  return orbsOf(snapshot).flatMap((orb) => {
    const rings = ringsOf(orb, choice);
    return rings.map((ring) => ({
      id: `${orb.key}-${ring.id}`,
      name: orb.name,
      shortName: rings.length > 1 ? ring.wording.short : '',
      place: ring.wording.place,
      figures: ring.figures,
      available: orb.entry !== undefined && orb.entry.available !== false,
      stale: isStale(orb.entry, now),
    }));
  });
}

export interface AlertSettings {
  /** Remaining percent below which a window is low. */
  threshold: number;
  /** A low window resetting within this many minutes gets a "resets soon" notification. */
  timerMinutes: number;
  /** The windows picked for the rings, per provider; the table's own where absent. */
  rings?: RingChoice;
}

export interface Alert {
  /** Stable per window and kind: a newer notification with the same id replaces the older one. */
  id: string;
  title: string;
  body: string;
}

/** What was already said about one window during its current reset period. */
export interface WindowMemory {
  resetAt: number | null;
  lowSent: boolean;
  soonSent: boolean;
  /** When this window last raised an alert, in any period. */
  lastAlertAt: number | null;
}
export type AlertMemory = Readonly<Record<string, WindowMemory>>;

// A window's id begins with its provider's key (an account's id too: "claude:work").
const ofKnownProvider = (id: string) => PROVIDER_KEYS.some((key) => id.startsWith(`${key}-`) || id.startsWith(`${key}:`));
const instantOrNull = (value: unknown): value is number | null =>
  value === null || (typeof value === 'number' && Number.isFinite(value));

/**
 * Memory read back from storage: entries of the table's providers and their
 * accounts with the right shape only, anything else is forgotten (and so may
 * be said again). Accounts are not known before the first snapshot, so their
 * entries are kept by shape.
 */
export function restoreAlertMemory(stored: unknown): AlertMemory {
  const restored: Record<string, WindowMemory> = {};
  if (typeof stored !== 'object' || stored === null) return restored;
  for (const [id, value] of Object.entries(stored)) {
    if (!ofKnownProvider(id)) continue;
    const entry = value as Partial<WindowMemory> | undefined;
    if (
      entry &&
      instantOrNull(entry.resetAt) &&
      typeof entry.lowSent === 'boolean' &&
      typeof entry.soonSent === 'boolean'
    ) {
      // Memory kept before the hourly bound has no last alert.
      const lastAlertAt = instantOrNull(entry.lastAlertAt) ? entry.lastAlertAt : null;
      restored[id] = { resetAt: entry.resetAt, lowSent: entry.lowSent, soonSent: entry.soonSent, lastAlertAt };
    }
  }
  return restored;
}

// Services recompute reset instants on every answer, so the same reset arrives
// seconds or minutes apart, and a faulty source may swing it back and forth; a
// real reset moves it on by a whole window. Without a known length, a move this
// large after the remembered reset has passed counts as a new period.
const SAME_RESET_TOLERANCE_MS = 5 * 60_000;

/** However a server's figures or reset instants move, a window alerts at most this often. */
export const MIN_ALERT_GAP_MS = 60 * 60_000;

const FRESH = { resetAt: null, lowSent: false, soonSent: false } as const;

/** A window's figures, or null when the server has none for its orb. */
function figuresOf(window: WatchedWindow) {
  if (!window.available || !window.figures) return null;
  const { usedPct, resetsAt, lengthSeconds } = window.figures;
  return {
    remaining: 100 - usedPct,
    resetAt: typeof resetsAt === 'string' ? parseIsoInstant(resetsAt) : null,
    lengthMs: lengthSeconds !== null && lengthSeconds > 0 ? lengthSeconds * 1000 : null,
    stale: window.stale,
  };
}

/**
 * Whether `current` belongs to a later reset period than `remembered`: with a
 * known window length, when it lies at least half a window later; without one,
 * when the remembered reset has passed and the instant moved on past the tolerance.
 */
export function isNewResetPeriod(remembered: number | null, current: number | null, lengthMs: number | null, now: number): boolean {
  if (remembered === null) return false;
  if (current === null) return remembered <= now;
  if (lengthMs !== null) return current - remembered >= lengthMs / 2;
  return remembered <= now && current - remembered > SAME_RESET_TOLERANCE_MS;
}

// Whole percent rounded down, so a figure below the threshold never reads as the threshold.
const percentText = (remaining: number) => `${Math.max(0, Math.floor(remaining))} %`;

function alertText(window: WatchedWindow, remaining: number, resetAt: number | null, now: number): string {
  const resets = resetAt === null ? '' : `, resets in ${formatResetIn(resetAt - now)}`;
  return `${window.name}: ${percentText(remaining)} left in ${window.place}${resets}`;
}

/**
 * The notifications this snapshot calls for at `now`, and the memory for the
 * next call. Per window: one "low" notification when the remaining quota is
 * below the threshold, not repeated until the window resets or the quota has
 * risen to the threshold again; one "resets soon" notification per reset period
 * while it is low. When both are due at once, the low one (which names the
 * reset time) is sent alone. A reset period is told by the window's length,
 * so a reset instant that swings back and forth is one period, and a window
 * alerts at most once an hour, whatever the figures do. Unavailable or stale
 * figures raise nothing and leave the memory as it was.
 */
export function evaluateAlerts(
  snapshot: UsageSnapshot,
  settings: AlertSettings,
  now: number,
  memory: AlertMemory,
): { alerts: Alert[]; memory: AlertMemory } {
  const alerts: Alert[] = [];
  const next: Record<string, WindowMemory> = { ...memory };

  for (const window of watchedWindows(snapshot, now, settings.rings)) {
    const figures = figuresOf(window);
    if (!figures || figures.stale) continue;
    const { remaining, resetAt, lengthMs } = figures;

    let remembered: WindowMemory = memory[window.id] ?? { ...FRESH, lastAlertAt: null };
    if (isNewResetPeriod(remembered.resetAt, resetAt, lengthMs, now)) remembered = { ...remembered, ...FRESH };
    const state: WindowMemory = { ...remembered, resetAt: resetAt ?? remembered.resetAt };
    next[window.id] = state;

    // Figures from before a reset that has already happened say nothing about the new period.
    if (resetAt !== null && resetAt <= now) continue;

    const low = remaining < settings.threshold;
    if (!low) {
      state.lowSent = false;
      continue;
    }
    // What is due waits until the window's last alert is an hour old.
    if (state.lastAlertAt !== null && now - state.lastAlertAt < MIN_ALERT_GAP_MS) continue;
    const soon = resetAt !== null && resetAt - now <= settings.timerMinutes * 60_000;
    const body = alertText(window, remaining, resetAt, now);
    if (!state.lowSent) {
      alerts.push({ id: `${window.id}-low`, title: `${window.name} quota low`, body });
      state.lowSent = true;
      state.soonSent ||= soon;
      state.lastAlertAt = now;
    } else if (soon && !state.soonSent) {
      alerts.push({ id: `${window.id}-soon`, title: `${window.name} resets soon`, body });
      state.soonSent = true;
      state.lastAlertAt = now;
    }
  }
  return { alerts, memory: next };
}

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
  const { window, remaining } = lowest;
  const name = window.shortName ? `${window.name} ${window.shortName}` : window.name;
  return { tooltip: `${name} ${percentText(remaining)} left (lowest)`, anyLow };
}
