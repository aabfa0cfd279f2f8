import { notStartedCaption, offlineCaption, percentCaption, singleCaption } from './gaugeMath';
import { RUN_OUT_COLOR, type PaceLine } from '../usage/pace';

const HISTORY_TOOLTIP = 'Show history';

export interface OrbCaptionsProps {
  /** The orb's title, or the application the offline caption asks to open. */
  appLabel: string;
  primaryLabel?: string;
  secondaryLabel?: string;
  /** What is left on each ring, clamped. */
  primary: number;
  secondary: number;
  hasSecondary: boolean;
  stackLabels: boolean;
  notStarted: boolean;
  secondaryNotStarted: boolean;
  /** No figures to show: the offline caption instead. */
  noFigures: boolean;
  offline: boolean;
  status?: string;
  /** The status has room for a line of its own (the dashboard). */
  statusLine: boolean;
  sourceLine?: string;
  paceLine?: PaceLine;
  /** The pace line's room is kept while there is none (the widget), so the orb does not jump. */
  keepPaceRoom: boolean;
  /** As a person calls the orb, for the history button's name. */
  name: string;
  onOpenHistory?: () => void;
}

/** The lines under the title: each ring's figure (or why there is none), then the pace. */
export function OrbCaptions(props: OrbCaptionsProps) {
  const { noFigures, offline, status, paceLine, onOpenHistory } = props;
  return (
    <>
      {noFigures ? (
        <>
          <p class="orb-subtitle orb-offline" title={status}>
            {offlineCaption(props.appLabel)}
          </p>
          {props.statusLine && status && <p class="orb-status">{status}</p>}
        </>
      ) : onOpenHistory ? (
        <button type="button" class="orb-history-opener" title={HISTORY_TOOLTIP} aria-label={`Show ${props.name} history`} onClick={() => onOpenHistory()}>
          <RingCaptions {...props} />
        </button>
      ) : (
        <RingCaptions {...props} />
      )}
      {props.statusLine && !noFigures && props.sourceLine && <p class="orb-status orb-source">{props.sourceLine}</p>}
      {!offline && paceLine ? (
        <p class={paceLine.runsOut ? 'orb-pace orb-runs-out' : 'orb-pace'} style={paceLine.runsOut ? { color: RUN_OUT_COLOR } : undefined}>
          {paceLine.text}
        </p>
      ) : (
        props.keepPaceRoom && !offline && <p class="orb-pace orb-pace-empty" aria-hidden="true" />
      )}
    </>
  );
}

function RingCaptions({ primaryLabel, secondaryLabel, primary, secondary, hasSecondary, stackLabels, notStarted, secondaryNotStarted }: OrbCaptionsProps) {
  if (!hasSecondary) {
    return <p class="orb-subtitle">{notStarted ? notStartedCaption(primaryLabel) : singleCaption(primaryLabel, primary)}</p>;
  }
  return (
    <div
      class="orb-captions"
      style={{
        display: 'flex',
        flexDirection: stackLabels ? 'column' : 'row',
        alignItems: 'center',
        justifyContent: 'center',
        gap: stackLabels ? '4px' : '8px',
      }}
    >
      <p class="orb-subtitle">{notStarted ? notStartedCaption(primaryLabel) : percentCaption(primaryLabel, 'PRIMARY', primary)}</p>
      <p class="orb-subtitle">
        {secondaryNotStarted ? notStartedCaption(secondaryLabel) : percentCaption(secondaryLabel, 'SECONDARY', secondary)}
      </p>
    </div>
  );
}
