import type { Countdowns } from '../usage/countdowns';
import { providers } from '../usage/providers';
import type { ProviderKey, UsageSnapshot } from '../usage/snapshot';
import type { OrbGaugeProps } from './OrbGauge';

/**
 * A provider's orb as the snapshot and its countdowns give it, the same in the
 * dashboard, a widget and the gallery. Only the provider's own entry is read.
 * Properties a provider has no use for stay absent, so the orb's defaults apply.
 */
export function orbProps(key: ProviderKey, snapshot: UsageSnapshot, countdowns: Countdowns): OrbGaugeProps {
  const { windows: _windows, showsResetCredits, showsAvailability, getData, getTimers: _timers, ...look } = providers[key];
  const entry = snapshot[key];
  return {
    ...look,
    ...getData(snapshot),
    ...countdowns,
    ...(showsResetCredits && { resetCredits: entry.reset_credits ?? null }),
    ...(showsAvailability && { offline: entry.available === false }),
  };
}
