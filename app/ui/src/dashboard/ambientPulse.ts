import { useEffect, useState } from 'preact/hooks';
import { PROVIDER_KEYS, type ProviderKey } from '../usage/snapshot';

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
 * provider twice in a row. `onSelect` gets the pulsed provider, then null when
 * the pulse ends. Returns the cancel function.
 */
export function startAmbientPulse(
  onSelect: (provider: ProviderKey | null) => void,
  random: () => number = Math.random,
  timers: PulseTimers = defaultTimers,
): () => void {
  let lastPick: ProviderKey | null = null;
  let pending: unknown;

  const arm = () => {
    pending = timers.setTimeout(pulse, (20 + 20 * random()) * 60_000);
  };
  const pulse = () => {
    const candidates = PROVIDER_KEYS.filter((key) => key !== lastPick);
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

export function useAmbientPulse(): ProviderKey | null {
  const [selection, setSelection] = useState<ProviderKey | null>(null);
  useEffect(() => startAmbientPulse(setSelection), []);
  return selection;
}
