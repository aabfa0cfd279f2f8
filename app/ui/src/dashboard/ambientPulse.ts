import { useEffect, useRef, useState } from 'preact/hooks';

export interface PulseTimers {
  setTimeout(callback: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

const defaultTimers: PulseTimers = {
  setTimeout: (callback, ms) => setTimeout(callback, ms),
  clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

/**
 * Every 20 to 40 minutes, pulses one orb for 8 to 15 seconds, never the same
 * orb twice in a row. `keys` gives the orbs there are at that moment;
 * `onSelect` gets the pulsed orb's key, then null when the pulse ends.
 * Returns the cancel function.
 */
export function startAmbientPulse(
  onSelect: (key: string | null) => void,
  keys: () => readonly string[],
  random: () => number = Math.random,
  timers: PulseTimers = defaultTimers,
): () => void {
  let lastPick: string | null = null;
  let pending: unknown;

  const arm = () => {
    pending = timers.setTimeout(pulse, (20 + 20 * random()) * 60_000);
  };
  const pulse = () => {
    const candidates = keys().filter((key) => key !== lastPick);
    const pick = candidates[Math.floor(random() * candidates.length)];
    lastPick = pick;
    onSelect(pick);
    pending = timers.setTimeout(() => {
      onSelect(null);
      arm();
    }, (8 + 7 * random()) * 1000);
  };

  arm();
  return () => timers.clearTimeout(pending);
}

export function useAmbientPulse(keys: readonly string[]): string | null {
  const [selection, setSelection] = useState<string | null>(null);
  const current = useRef(keys);
  current.current = keys;
  useEffect(() => startAmbientPulse(setSelection, () => current.current), []);
  return selection;
}
