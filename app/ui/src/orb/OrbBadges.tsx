import { staleTag } from './gaugeMath';
import { UNVERIFIED_MARK } from '../usage/server';

export interface OrbBadgesProps {
  /** The figures are the last ones known, with their age when it is known. */
  stale: boolean;
  staleAge?: string;
  /** What the source says, as the stale tag's tooltip. */
  status?: string;
  /** The figures come from a server that does not name itself as ours. */
  unverified: boolean;
}

/** The small tags under the captions that qualify the figures. */
export function OrbBadges({ stale, staleAge, status, unverified }: OrbBadgesProps) {
  return (
    <>
      {stale && (
        <span class="orb-stale-tag" title={status}>
          {staleTag(staleAge)}
        </span>
      )}
      {unverified && (
        <span class="orb-unverified-tag" title={UNVERIFIED_MARK.tooltip}>
          {UNVERIFIED_MARK.text}
        </span>
      )}
    </>
  );
}
