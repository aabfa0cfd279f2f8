import { INNER_CIRCUMFERENCE, INNER_RADIUS, OUTER_CIRCUMFERENCE, OUTER_RADIUS, dashOffset, filterKey } from './gaugeMath';
import { STAGE_COLORS, type WindowPace } from '../usage/pace';

/** How strongly each variant draws its tracks and arcs. */
export const RING_LOOKS = {
  dashboard: { outerTrack: 0.55, outerProgress: 1, innerTrack: 0.5, separator: true },
  widget: { outerTrack: 0.15, outerProgress: 0.9, innerTrack: 0.1, separator: false },
};

export interface OrbRingsProps {
  look: (typeof RING_LOOKS)[keyof typeof RING_LOOKS];
  /** The orb's title: the glow filters are named after it. */
  label: string;
  color: string;
  secondaryColor?: string;
  /** What is left on each ring, clamped; the inner one only with two rings. */
  primary: number;
  secondary: number;
  hasSecondary: boolean;
  /** A window that has not started draws its track and no arc. */
  notStarted: boolean;
  secondaryNotStarted: boolean;
  /** Each ring's pace (the main ring's first), null for a ring without one. */
  pace?: readonly (WindowPace | null)[];
}

const CENTRED = { cx: '100', cy: '100', fill: 'none' };

/** The outer ring, and the inner one or the faint disc of a one-ring orb, with their glows and pace ticks. */
export function OrbRings({ look, label, color, secondaryColor, primary, secondary, hasSecondary, notStarted, secondaryNotStarted, pace }: OrbRingsProps) {
  const key = filterKey(label);
  const glowId = `glow-${key}`;
  const secondaryGlowId = `glow-sec-${key}`;
  return (
    <svg class="orb-rings-svg" viewBox="0 0 200 200" aria-hidden="true">
      <defs>
        {glowFilter(glowId, 4)}
        {hasSecondary && glowFilter(secondaryGlowId, 3)}
      </defs>
      <circle {...CENTRED} r={OUTER_RADIUS} stroke={color} stroke-width="8" opacity={look.outerTrack} />
      {!notStarted && arc({ radius: OUTER_RADIUS, circumference: OUTER_CIRCUMFERENCE, percent: primary, glowId, color, width: 8, opacity: look.outerProgress })}
      {look.separator && <circle {...CENTRED} r="54" stroke={hasSecondary ? secondaryColor : color} stroke-width="1" opacity="0.3" />}
      {hasSecondary ? (
        <>
          <circle {...CENTRED} r={INNER_RADIUS} stroke={secondaryColor} stroke-width="6" opacity={look.innerTrack} />
          {!secondaryNotStarted &&
            arc({ radius: INNER_RADIUS, circumference: INNER_CIRCUMFERENCE, percent: secondary, glowId: secondaryGlowId, color: secondaryColor, width: 6, opacity: 0.5 })}
        </>
      ) : (
        <circle {...CENTRED} r="45" stroke={color} stroke-width="10" opacity="0.08" />
      )}
      {pace?.[0] && paceMark(pace[0], OUTER_RADIUS, 7)}
      {hasSecondary && pace?.[1] && paceMark(pace[1], INNER_RADIUS, 6)}
    </svg>
  );
}

interface ArcLook {
  radius: number;
  circumference: number;
  percent: number;
  glowId: string;
  color: string | undefined;
  width: number;
  opacity: number;
}

/** A progress arc starting at twelve o'clock and growing clockwise. */
function arc({ radius, circumference, percent, glowId, color, width, opacity }: ArcLook) {
  return (
    <circle
      {...CENTRED}
      stroke-linecap="round"
      stroke-dasharray={circumference}
      stroke-dashoffset={dashOffset(circumference, percent)}
      transform="rotate(-90 100 100)"
      filter={`url(#${glowId})`}
      r={radius}
      stroke={color}
      stroke-width={width}
      opacity={opacity}
    />
  );
}

/** A short radial tick where the ring's remaining quota would stand at an even pace. */
function paceMark(pace: WindowPace, radius: number, half: number) {
  const angle = (360 * (100 - Math.max(0, Math.min(100, pace.expected_pct)))) / 100;
  return (
    <line
      class="orb-pace-mark"
      data-stage={pace.stage}
      x1="100"
      y1={100 - radius - half}
      x2="100"
      y2={100 - radius + half}
      stroke={STAGE_COLORS[pace.stage]}
      stroke-width="3"
      stroke-linecap="round"
      transform={`rotate(${angle.toFixed(2)} 100 100)`}
    />
  );
}

/** Blurred copy under the stroke itself: a soft glow around the ring. */
function glowFilter(id: string, deviation: number) {
  return (
    <filter id={id} x="-20%" y="-20%" width="140%" height="140%">
      <feGaussianBlur in="SourceGraphic" stdDeviation={deviation} result="blur" />
      <feComposite in="SourceGraphic" in2="blur" operator="over" />
    </filter>
  );
}
