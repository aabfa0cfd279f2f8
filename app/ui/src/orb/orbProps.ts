import type { Countdowns } from '../usage/countdowns';
import { providers } from '../usage/providers';
import type { ProviderKey, UsageSnapshot } from '../usage/snapshot';
import { staleAge } from '../usage/staleness';
import type { OrbGaugeProps } from './OrbGauge';

/**
 * A provider's orb as the snapshot and its countdowns give it, the same in the
 * dashboard, a widget and the gallery. Only the provider's own entry is read.
 * Properties a provider has no use for stay absent, so the orb's defaults apply;
 * so do the availability marks of an entry that does not carry them.
 */
export function orbProps(
  key: ProviderKey,
  snapshot: UsageSnapshot,
  countdowns: Countdowns,
  now: number = Date.now(),
): OrbGaugeProps {
  const { windows: _windows, showsResetCredits, getData, getTimers: _timers, ...look } = providers[key];
  const entry = snapshot[key];
  const offline = entry.available === false;
  // Figures the server no longer has cannot be stale: offline says more.
  const stale = !offline && entry.stale === true;
  // Older servers sent a status word ("NORMAL") of their own; a status that says
  // where the figures come from travels with `updated_at`.
  const status = entry.updated_at !== undefined && typeof entry.status === 'string' && entry.status !== '' ? entry.status : undefined;
  return {
    ...look,
    ...getData(snapshot),
    ...countdowns,
    ...(showsResetCredits && { resetCredits: entry.reset_credits ?? null }),
    offline,
    ...(offline && status && { status }),
    ...(stale && { stale, staleAge: staleAge(entry.updated_at, now) ?? undefined, ...(status && { status }) }),
  };
}
