// The server's pace of each window, as the orbs, the widget and the alerts read it.
import { formatResetIn, parseIsoInstant } from './formatCountdown';
import type { ProviderUsage } from './snapshot';

export const PACE_STAGES = [
  'far_behind',
  'behind',
  'slightly_behind',
  'on_track',
  'slightly_ahead',
  'ahead',
  'far_ahead',
] as const;
export type PaceStage = (typeof PACE_STAGES)[number];

/** One window's pace as the server sends it. */
export interface WindowPace {
  expected_pct: number;
  delta_pct: number;
  stage: PaceStage;
  runs_out_at: string | null;
  lasts_to_reset: boolean;
}

// Reserve is calm (greens and blues), running ahead warms through amber to red.
export const STAGE_COLORS: Record<PaceStage, string> = {
  far_behind: '#38bdf8',
  behind: '#2dd4bf',
  slightly_behind: '#4ade80',
  on_track: '#a3e635',
  slightly_ahead: '#facc15',
  ahead: '#fb923c',
  far_ahead: '#f43f5e',
};

/** The alert colour of "Runs out in …". */
export const RUN_OUT_COLOR = '#f43f5e';

const isPace = (value: unknown): value is WindowPace => {
  if (typeof value !== 'object' || value === null) return false;
  const pace = value as Record<string, unknown>;
  return (
    Number.isFinite(pace.expected_pct) &&
    Number.isFinite(pace.delta_pct) &&
    PACE_STAGES.includes(pace.stage as PaceStage) &&
    (pace.runs_out_at === null || typeof pace.runs_out_at === 'string')
  );
};

/** A window's pace from an entry, or null: none sent, not figures, or another server's shape. */
export function paceOf(entry: ProviderUsage | undefined, window: string): WindowPace | null {
  if (!entry || entry.available === false || entry.stale === true) return null;
  const pace = entry.pace?.[window];
  return isPace(pace) ? pace : null;
}

/** The instant a window runs out at, when it does before its reset and that is still ahead. */
export function runsOutAt(pace: WindowPace | null): number | null {
  if (!pace || pace.runs_out_at === null) return null;
  return parseIsoInstant(pace.runs_out_at);
}

export interface PaceLine {
  text: string;
  /** Which of the orb's windows it is about: 0 the main ring, 1 the inner one. */
  ring: number;
  runsOut: boolean;
}

/**
 * The one line of pace under an orb: the window that runs out first, else the
 * main ring's reserve or lead (the inner ring's when the main one has no pace).
 */
export function paceLine(paces: readonly (WindowPace | null)[], now: number): PaceLine | null {
  let soonest: { ring: number; at: number } | null = null;
  paces.forEach((pace, ring) => {
    const at = runsOutAt(pace);
    if (at !== null && (soonest === null || at < soonest.at)) soonest = { ring, at };
  });
  if (soonest !== null) {
    const { ring, at } = soonest;
    return { text: `Runs out in ${formatResetIn(at - now)}`, ring, runsOut: true };
  }
  const ring = paces.findIndex((pace) => pace !== null);
  if (ring < 0) return null;
  const delta = Math.round(paces[ring]!.delta_pct);
  const text = delta > 0 ? `${delta} % ahead of pace` : delta < 0 ? `${-delta} % in reserve` : 'On pace';
  return { text, ring, runsOut: false };
}
