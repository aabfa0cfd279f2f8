// Whether anyone looks at a window, and so whether its gauges may move. Where no GPU
// renders, every picture of a moving orb is a software repaint; a window nobody looks
// at rests on a pose of its own animation instead.
import type { MotionChoice } from '../preferences/preferences';


/** moving: animations run; resting: they stop on a pose of their own; still: the reduced-motion look. */
export type MotionState = 'moving' | 'resting' | 'still';

/**
 * How long a window counts as looked at after it is shown. A changed figure does not count: the
 * rings glide and the liquid settles to it, then the orb rests again.
 */
export const ATTENTION_MS = 20_000;

/** What is known of one window. Instants in ms on one clock; -Infinity for never. */
export interface AttentionFacts {
  pointerInside: boolean;
  focused: boolean;
  shown: boolean;
  settingsOpen: boolean;
  shownAt: number;
}

export interface MotionSettings {
  choice: MotionChoice;
  /** The desktop asks for less motion: it wins over every choice. */
  reducedMotion: boolean;
  /** On battery "always" acts as "attended". */
  onBattery: boolean;
}

export function isAttended(facts: AttentionFacts, now: number): boolean {
  if (!facts.shown) return false;
  return (
    facts.pointerInside ||
    facts.focused ||
    facts.settingsOpen ||
    now - facts.shownAt < ATTENTION_MS
  );
}

export function motionState(facts: AttentionFacts, settings: MotionSettings, now: number): MotionState {
  if (settings.reducedMotion || settings.choice === 'never') return 'still';
  // A hidden window is seen by nobody, whatever the choice.
  if (!facts.shown) return 'resting';
  if (settings.choice === 'always' && !settings.onBattery) return 'moving';
  return isAttended(facts, now) ? 'moving' : 'resting';
}

/** In how many ms the state may change with no new fact (the 20 s after showing running out); null when it cannot. */
export function nextReview(facts: AttentionFacts, now: number): number | null {
  const end = facts.shownAt + ATTENTION_MS;
  return end > now ? end - now : null;
}
