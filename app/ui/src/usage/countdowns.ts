import { useEffect, useRef, useState } from 'preact/hooks';
import { providers, type Countdowns } from './providers';
import { PROVIDER_KEYS, type ProviderKey, type UsageSnapshot } from './snapshot';

export type { Countdowns };
export type CountdownTable = Record<ProviderKey, Countdowns>;

/** What every countdown reads until the first tick (not an expired quota, which reads READY). */
export const BEFORE_FIRST_TICK = '00:00:00';

/** The dashboard's countdowns before the first tick: one per window a provider has. */
export const START_COUNTDOWNS: CountdownTable = {
  claude: { timer: BEFORE_FIRST_TICK, secondaryTimer: BEFORE_FIRST_TICK },
  codex: { timer: BEFORE_FIRST_TICK },
  antigravity: { timer: BEFORE_FIRST_TICK, secondaryTimer: BEFORE_FIRST_TICK },
};

/** Every provider's countdowns at this moment, all at once. */
export function computeCountdowns(snapshot: UsageSnapshot): CountdownTable {
  return Object.fromEntries(PROVIDER_KEYS.map((key) => [key, providers[key].getTimers(snapshot)])) as CountdownTable;
}

export const TICK_MS = 1000;

/**
 * `compute` applied to the snapshot once a second, the first time one second
 * after start; `start` until then. The interval reads the snapshot through a
 * ref, so it is started once and never restarted when a new snapshot arrives.
 */
export function useSecondTick<T>(snapshot: UsageSnapshot, compute: (snapshot: UsageSnapshot) => T, start: T): T {
  const snapshotRef = useRef(snapshot);
  snapshotRef.current = snapshot;
  const [value, setValue] = useState<T>(start);

  useEffect(() => {
    const interval = setInterval(() => setValue(compute(snapshotRef.current)), TICK_MS);
    return () => clearInterval(interval);
  }, []);

  return value;
}
