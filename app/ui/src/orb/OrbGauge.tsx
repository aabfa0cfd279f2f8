import { TickingText } from './TickingText';
import { clampPercent, isCritical, liquidStyle, secondLine, stateClass, wholePercent } from './gaugeMath';
import { DASHBOARD_GLASS, WIDGET_GLASS, glassShadeStyle } from './glassShades';
import { OrbBadges } from './OrbBadges';
import { OrbCaptions } from './OrbCaptions';
import { OrbRings, RING_LOOKS } from './OrbRings';
import { OrbTitle, POP_OUT_TOOLTIP } from './OrbTitle';
import type { OrbFigures } from './orbProps';
import { useLiquidClip } from './useLiquidClip';

export { CLIP_HOLD_MAX_MS, LIQUID_VIDEO_URL } from './useLiquidClip';
export type { OrbFigures };

const SECOND_LINE_COLOR = '#fb923c';

/** On the dashboard an orb can pop out as a widget, open its history and take the ambient pulse. */
interface DashboardOrb {
  variant: 'dashboard';
  onPopOut?: () => void;
  /** A click on the captions opens the provider's history. */
  onOpenHistory?: () => void;
  /** The host's ambient pulse is on this gauge now. */
  ambientPulse?: boolean;
}

/** A widget is the orb alone. */
interface WidgetOrb {
  variant: 'widget';
  onPopOut?: never;
  onOpenHistory?: never;
  ambientPulse?: never;
}

export type OrbGaugeProps = OrbFigures & (DashboardOrb | WidgetOrb);

export function OrbGauge(props: OrbGaugeProps) {
  const { color, glowColor, timer, secondaryTimer, percentage, secondaryPercentage, label, videoFilter } = props;
  const { offline = false, stale = false, status, resetCredits = null } = props;
  const notStarted = props.notStarted ?? false;
  const dashboard = props.variant === 'dashboard' ? props : null;
  const onPopOut = dashboard?.onPopOut;
  const hasSecondary = secondaryPercentage !== undefined && secondaryPercentage !== null;
  // A figure that is not a number is no figure: the orb looks offline rather than read "NaN%".
  const noFigures = offline || !Number.isFinite(percentage) || (hasSecondary && !Number.isFinite(secondaryPercentage));
  // Without figures the rings are empty and nothing counts down: a full ring and READY would say the quota reset.
  const primary = noFigures ? 0 : clampPercent(percentage);
  const secondary = hasSecondary && !noFigures ? clampPercent(secondaryPercentage) : 0;
  const critical = !noFigures && isCritical({ primary, hasSecondary, secondary, timer, secondaryTimer });
  const state = stateClass(noFigures, primary, critical);
  const secondText = noFigures ? null : secondLine(secondaryTimer, resetCredits);

  // Stale figures are the last ones known: their alarm does not move the liquid.
  const clip = useLiquidClip({
    alarm: critical && !stale,
    widget: dashboard === null,
    ambientPulse: dashboard?.ambientPulse ?? false,
    holdClip: props.holdClip ?? false,
  });
  const { motion } = clip;

  const onSphereClick = () => {
    if (!dashboard) {
      motion.boost();
    } else if (onPopOut) {
      motion.boost();
      onPopOut();
    }
  };

  const enter = () => motion.pointerEnter();
  const leave = () => motion.pointerLeave();
  const name = props.name ?? label;
  // A widget's tooltip leaves out what its rings show: small as it is, a long one would open over its menu.
  const lines = props.windowLines ?? [];
  const windowsTold = dashboard ? { heading: 'Windows', lines } : { heading: 'Other windows', lines: lines.slice(hasSecondary ? 2 : 1) };
  const left = noFigures ? 'no figures' : `${wholePercent(primary)} % left`;

  return (
    <div class={`orb-wrapper${stale ? ' orb-stale' : ''}${notStarted ? ' orb-not-started' : ''}`} onMouseEnter={enter} onMouseLeave={leave}>
      <div ref={clip.breatherRef} class={state ? `orb-glass-breather ${state}` : 'orb-glass-breather'}>
        {/* A meter to a screen reader, named with every ring's figure and reset to the minute;
            what it draws, the ticking countdowns among it, is hidden from it. */}
        <div
          class="orb-glass"
          role="meter"
          aria-label={props.spoken ?? `${name}, ${left}`}
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={noFigures ? 0 : wholePercent(primary)}
          aria-valuetext={left}
          style={glassShadeStyle(dashboard ? DASHBOARD_GLASS : WIDGET_GLASS)}
          onMouseEnter={enter}
          onMouseLeave={leave}
          onClick={onSphereClick}
          title={orbTooltip(onPopOut ? POP_OUT_TOOLTIP : undefined, windowsTold, props.unreadNotice)}
        >
          <div class="orb-inner-shadow" />
          <div class="video-liquid-container" aria-hidden="true">
            <div class="video-hover-wrapper">
              <video class="liquid-clip" {...clip.videoProps} />
              <canvas ref={clip.canvasRef} class="video-blob" style={liquidStyle(primary, videoFilter)} />
            </div>
          </div>
          <OrbRings
            look={RING_LOOKS[props.variant]}
            label={label}
            color={color}
            secondaryColor={props.secondaryColor}
            primary={primary}
            secondary={secondary}
            hasSecondary={hasSecondary}
            notStarted={notStarted}
            secondaryNotStarted={props.secondaryNotStarted ?? false}
            pace={props.pace}
          />
          <div class="orb-timer-wrapper" aria-hidden="true">
            <TickingText class="orb-timer" style={{ textShadow: `0 0 12px ${color}` }} text={noFigures ? '' : timer} />
            {secondText !== null && (
              <TickingText
                class="orb-timer-secondary"
                style={{ color: SECOND_LINE_COLOR, textShadow: `0 0 8px ${SECOND_LINE_COLOR}` }}
                text={secondText}
              />
            )}
          </div>
          <div class="orb-specular" />
        </div>
      </div>
      <div class="orb-ground-glow" style={{ background: glowColor }} />
      <div class="orb-label-container">
        <OrbTitle label={label} name={name} row={dashboard !== null} onPopOut={onPopOut} />
        <OrbCaptions
          appLabel={props.appLabel ?? label}
          primaryLabel={props.primaryLabel}
          secondaryLabel={props.secondaryLabel}
          primary={primary}
          secondary={secondary}
          hasSecondary={hasSecondary}
          stackLabels={props.stackLabels ?? false}
          notStarted={notStarted}
          secondaryNotStarted={props.secondaryNotStarted ?? false}
          noFigures={noFigures}
          offline={offline}
          status={status}
          statusLine={dashboard !== null}
          sourceLine={props.sourceLine}
          paceLine={props.paceLine}
          keepPaceRoom={dashboard === null}
          name={name}
          onOpenHistory={dashboard?.onOpenHistory}
        />
        <OrbBadges stale={stale && !noFigures} staleAge={props.staleAge} status={status} unverified={props.unverified ?? false} />
      </div>
    </div>
  );
}

/** The orb's tooltip: what a click does, the windows, and what the server could not read. */
function orbTooltip(action: string | undefined, windows: { heading: string; lines: string[] }, unread: string | undefined): string | undefined {
  const listed = windows.lines.length > 0 ? `${windows.heading}:\n${windows.lines.join('\n')}` : undefined;
  const parts = [action, listed, unread].filter(Boolean);
  return parts.length > 0 ? parts.join('\n\n') : undefined;
}
