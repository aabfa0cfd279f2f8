// When a quota window deserves a desktop notification, and what the tray says.
// Pure: the dashboard feeds each snapshot (and the passing time) through
// `evaluateAlerts` with the memory it returned last time.
import { parseIsoInstant } from '../usage/formatCountdown';
import type { ProviderKey, ProviderUsage, UsageSnapshot } from '../usage/snapshot';

/** One quota window as a person calls it. */
interface WatchedWindow {
  id: string;
  provider: ProviderKey;
  providerName: string;
  /** Short name for the tray's tooltip; empty for a provider with one window. */
  shortName: string;
  /** As it reads in a sentence: "18 % left in the 5-hour window". */
  place: string;
  used: 'rate_limit_pct' | 'rate_limit_pct_secondary';
  resetsAt: 'resetsAt' | 'resetsAt_secondary';
}

// Antigravity's `_secondary` fields are its Gemini pool, the plain ones every other model.
export const WATCHED_WINDOWS: readonly WatchedWindow[] = [
  { id: 'claude-primary', provider: 'claude', providerName: 'Claude', shortName: '5-hour', place: 'the 5-hour window', used: 'rate_limit_pct', resetsAt: 'resetsAt' },
  { id: 'claude-secondary', provider: 'claude', providerName: 'Claude', shortName: 'weekly', place: 'the weekly window', used: 'rate_limit_pct_secondary', resetsAt: 'resetsAt_secondary' },
  { id: 'codex-primary', provider: 'codex', providerName: 'Codex', shortName: '', place: 'the current window', used: 'rate_limit_pct', resetsAt: 'resetsAt' },
  { id: 'antigravity-secondary', provider: 'antigravity', providerName: 'Antigravity', shortName: 'Gemini', place: 'the Gemini pool', used: 'rate_limit_pct_secondary', resetsAt: 'resetsAt_secondary' },
  { id: 'antigravity-primary', provider: 'antigravity', providerName: 'Antigravity', shortName: 'Claude', place: 'the Claude pool', used: 'rate_limit_pct', resetsAt: 'resetsAt' },
];

export interface AlertSettings {
  /** Remaining percent below which a window is low. */
  threshold: number;
  /** A low window resetting within this many minutes gets a "resets soon" notification. */
  timerMinutes: number;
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
}
export type AlertMemory = Readonly<Record<string, WindowMemory>>;

/**
 * Memory read back from storage: entries of known windows with the right shape
 * only, anything else is forgotten (and so may be said again).
 */
export function restoreAlertMemory(stored: unknown): AlertMemory {
  const restored: Record<string, WindowMemory> = {};
  if (typeof stored !== 'object' || stored === null) return restored;
  for (const { id } of WATCHED_WINDOWS) {
    const entry = (stored as Record<string, unknown>)[id] as Partial<WindowMemory> | undefined;
    if (
      entry &&
      (entry.resetAt === null || (typeof entry.resetAt === 'number' && Number.isFinite(entry.resetAt))) &&
      typeof entry.lowSent === 'boolean' &&
      typeof entry.soonSent === 'boolean'
    ) {
      restored[id] = { resetAt: entry.resetAt, lowSent: entry.lowSent, soonSent: entry.soonSent };
    }
  }
  return restored;
}

// Services recompute reset instants on every answer, so the same reset arrives a
// few seconds apart; a real reset moves it by a whole window.
const SAME_RESET_TOLERANCE_MS = 5 * 60_000;

const FRESH: WindowMemory = { resetAt: null, lowSent: false, soonSent: false };

/** A window's figures, or null when the server has none for its provider. */
function figuresOf(entry: ProviderUsage | undefined, window: WatchedWindow) {
  if (!entry || entry.available === false) return null;
  const used = entry[window.used];
  if (typeof used !== 'number' || !Number.isFinite(used)) return null;
  const resetText = entry[window.resetsAt];
  return {
    remaining: 100 - used,
    resetAt: typeof resetText === 'string' ? parseIsoInstant(resetText) : null,
    stale: entry.stale === true,
  };
}

function isNewResetPeriod(remembered: number | null, current: number | null, now: number): boolean {
  if (remembered === null) return false;
  if (remembered <= now) return true;
  return current !== null && Math.abs(current - remembered) > SAME_RESET_TOLERANCE_MS;
}

/** "1:42" under a day, "5d 3:10" beyond; minutes rounded up, so a reset is never "in 0:00". */
export function formatResetIn(milliseconds: number): string {
  const totalMinutes = Math.max(1, Math.ceil(milliseconds / 60_000));
  const days = Math.floor(totalMinutes / 1440);
  const hours = Math.floor((totalMinutes % 1440) / 60);
  const clock = `${hours}:${String(totalMinutes % 60).padStart(2, '0')}`;
  return days > 0 ? `${days}d ${clock}` : clock;
}

// Whole percent rounded down, so a figure below the threshold never reads as the threshold.
const percentText = (remaining: number) => `${Math.max(0, Math.floor(remaining))} %`;

function alertText(window: WatchedWindow, remaining: number, resetAt: number | null, now: number): string {
  const resets = resetAt === null ? '' : `, resets in ${formatResetIn(resetAt - now)}`;
  return `${window.providerName}: ${percentText(remaining)} left in ${window.place}${resets}`;
}

/**
 * The notifications this snapshot calls for at `now`, and the memory for the
 * next call. Per window: one "low" notification when the remaining quota is
 * below the threshold, not repeated until the window resets or the quota has
 * risen to the threshold again; one "resets soon" notification per reset period
 * while it is low. When both are due at once, the low one (which names the
 * reset time) is sent alone. Unavailable or stale figures raise nothing and
 * leave the memory as it was.
 */
export function evaluateAlerts(
  snapshot: UsageSnapshot,
  settings: AlertSettings,
  now: number,
  memory: AlertMemory,
): { alerts: Alert[]; memory: AlertMemory } {
  const alerts: Alert[] = [];
  const next: Record<string, WindowMemory> = { ...memory };

  for (const window of WATCHED_WINDOWS) {
    const figures = figuresOf(snapshot[window.provider], window);
    if (!figures || figures.stale) continue;
    const { remaining, resetAt } = figures;

    let remembered = memory[window.id] ?? FRESH;
    if (isNewResetPeriod(remembered.resetAt, resetAt, now)) remembered = FRESH;
    const state: WindowMemory = { ...remembered, resetAt: resetAt ?? remembered.resetAt };
    next[window.id] = state;

    // Figures from before a reset that has already happened say nothing about the new period.
    if (resetAt !== null && resetAt <= now) continue;

    const low = remaining < settings.threshold;
    if (!low) {
      state.lowSent = false;
      continue;
    }
    const soon = resetAt !== null && resetAt - now <= settings.timerMinutes * 60_000;
    const body = alertText(window, remaining, resetAt, now);
    if (!state.lowSent) {
      alerts.push({ id: `${window.id}-low`, title: `${window.providerName} quota low`, body });
      state.lowSent = true;
      state.soonSent ||= soon;
    } else if (soon && !state.soonSent) {
      alerts.push({ id: `${window.id}-soon`, title: `${window.providerName} resets soon`, body });
      state.soonSent = true;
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
export function trayStatus(snapshot: UsageSnapshot, threshold: number, now: number): TrayStatus {
  let lowest: { window: WatchedWindow; remaining: number } | null = null;
  let anyLow = false;
  for (const window of WATCHED_WINDOWS) {
    const figures = figuresOf(snapshot[window.provider], window);
    if (!figures) continue;
    // A window whose reset has passed is full again, whatever its last figures said.
    const remaining = figures.resetAt !== null && figures.resetAt <= now ? 100 : figures.remaining;
    if (!lowest || remaining < lowest.remaining) lowest = { window, remaining };
    if (remaining < threshold && !figures.stale) anyLow = true;
  }
  if (!lowest) return { tooltip: 'Quotasphere: no usage figures', anyLow: false };
  const { window, remaining } = lowest;
  const name = window.shortName ? `${window.providerName} ${window.shortName}` : window.providerName;
  return { tooltip: `${name} ${percentText(remaining)} left (lowest)`, anyLow };
}
