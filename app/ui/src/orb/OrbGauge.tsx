import { useEffect, useRef, useState } from 'preact/hooks';
import { TickingText } from './TickingText';
import {
  INNER_CIRCUMFERENCE,
  INNER_RADIUS,
  OUTER_CIRCUMFERENCE,
  OUTER_RADIUS,
  clampPercent,
  dashOffset,
  filterKey,
  isCritical,
  liquidStyle,
  notStartedCaption,
  offlineCaption,
  percentCaption,
  secondLine,
  singleCaption,
  staleTag,
  stateClass,
} from './gaugeMath';
import { ClipRelease } from './ClipRelease';
import { LiquidPainter } from './LiquidPainter';
import { DASHBOARD_GLASS, WIDGET_GLASS, glassShadeStyle } from './glassShades';
import { LiquidMotion } from './LiquidMotion';
import { pageAttention } from '../attention/pageAttention';
import { RUN_OUT_COLOR, STAGE_COLORS, type PaceLine, type WindowPace } from '../usage/pace';
import { UNVERIFIED_MARK, USAGE_SERVER } from '../usage/server';

export const LIQUID_VIDEO_URL = `${USAGE_SERVER}/liquid-loop.mp4?v=3`;
const MAX_VIDEO_RELOADS = 10;
// A clip held for figures that never come loads after this all the same.
export const CLIP_HOLD_MAX_MS = 5000;
const VIDEO_RELOAD_DELAY_MS = 2000;
const POP_OUT_TOOLTIP = 'Pop out as desktop widget';
const HISTORY_TOOLTIP = 'Show history';
const SECOND_LINE_COLOR = '#fb923c';

export interface OrbGaugeProps {
  color: string;
  glowColor: string;
  timer: string;
  secondaryTimer?: string;
  percentage: number;
  secondaryPercentage?: number;
  secondaryColor?: string;
  label: string;
  /** The application the offline caption asks to open, when the title names more (an account). */
  appLabel?: string;
  primaryLabel?: string;
  secondaryLabel?: string;
  stackLabels?: boolean;
  /** The main ring's window has not started: no arc, no figure, the liquid at rest and dimmed. */
  notStarted?: boolean;
  /** The inner ring's window has not started. */
  secondaryNotStarted?: boolean;
  /** The windows beyond the rings, one line each, for the orb's tooltip. */
  otherWindows?: string[];
  videoFilter?: string;
  offline?: boolean;
  /** What the source says: shown with the offline caption and the stale tag. */
  status?: string;
  /** The figures are the last ones known, not live. */
  stale?: boolean;
  /** How old stale figures are, e.g. "17 MIN". */
  staleAge?: string;
  /** The figures come from a server that does not name itself as ours (the widget's mark). */
  unverified?: boolean;
  resetCredits?: number | string | null;
  /** Each ring's pace (the main ring's first), null for a ring without one. */
  pace?: readonly (WindowPace | null)[];
  /** The line of pace under the captions. */
  paceLine?: PaceLine;
  /**
   * The host's first figures are not in yet: the clip waits. Starting its decoder (GStreamer,
   * on the page's one thread, with a plugin scan on a first start) would hold back the stream's
   * first snapshot and so the first picture of the orb.
   */
  holdClip?: boolean;
  /** Dashboard only. */
  onPopOut?: () => void;
  /** Dashboard only: a click on the captions opens the provider's history. */
  onOpenHistory?: () => void;
  /** Dashboard only: the host's ambient pulse is on this gauge now. */
  ambientPulse?: boolean;
  variant?: 'dashboard' | 'widget';
}

const variantLook = {
  dashboard: { outerTrack: 0.55, outerProgress: 1, innerTrack: 0.5, separator: true },
  widget: { outerTrack: 0.15, outerProgress: 0.9, innerTrack: 0.1, separator: false },
};

export function OrbGauge({
  color,
  glowColor,
  timer,
  secondaryTimer,
  percentage,
  secondaryPercentage,
  secondaryColor,
  label,
  appLabel,
  primaryLabel,
  secondaryLabel,
  stackLabels = false,
  notStarted = false,
  secondaryNotStarted = false,
  otherWindows = [],
  videoFilter,
  offline = false,
  status,
  stale = false,
  staleAge,
  unverified = false,
  resetCredits = null,
  pace,
  paceLine,
  holdClip = false,
  onPopOut,
  onOpenHistory,
  ambientPulse = false,
  variant = 'dashboard',
}: OrbGaugeProps) {
  const isDashboard = variant === 'dashboard';
  const look = variantLook[variant];
  const hasSecondary = secondaryPercentage !== undefined && secondaryPercentage !== null;
  // A figure that is not a number is no figure: the orb looks offline rather than read "NaN%".
  const noFigures = offline || !Number.isFinite(percentage) || (hasSecondary && !Number.isFinite(secondaryPercentage));
  // Without figures the rings are empty and nothing counts down: a full ring and READY would say the quota reset.
  const primary = noFigures ? 0 : clampPercent(percentage);
  const secondary = hasSecondary && !noFigures ? clampPercent(secondaryPercentage) : 0;
  const shownTimer = noFigures ? '' : timer;
  const critical = !noFigures && isCritical({ primary, hasSecondary, secondary, timer, secondaryTimer });
  const state = stateClass(noFigures, primary, critical);
  const key = filterKey(label);
  const glowId = `glow-${key}`;
  const secondaryGlowId = `glow-sec-${key}`;
  const secondText = noFigures ? null : secondLine(secondaryTimer, resetCredits);
  // Stale figures are the last ones known: their alarm does not move the liquid.
  const liquidAlarm = critical && !stale;

  const motionRef = useRef<LiquidMotion | null>(null);
  if (motionRef.current === null) motionRef.current = new LiquidMotion(liquidAlarm, isDashboard && ambientPulse);
  const motion = motionRef.current;
  const videoRef = useRef<HTMLVideoElement>(null);
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const breatherRef = useRef<HTMLDivElement>(null);
  const painterRef = useRef<LiquidPainter | null>(null);
  if (painterRef.current === null) {
    painterRef.current = new LiquidPainter(() => videoRef.current, () => canvasRef.current, () => breatherRef.current);
  }
  const painter = painterRef.current;
  const releaseRef = useRef<ClipRelease | null>(null);
  if (releaseRef.current === null) {
    releaseRef.current = new ClipRelease(() => videoRef.current, () => painter.shown !== null, LIQUID_VIDEO_URL);
  }
  const clipRelease = releaseRef.current;
  const videoHealth = useRef({ reloads: 0, loaded: false });
  const [clipAsked, setClipAsked] = useState(!holdClip);

  useEffect(() => {
    if (clipAsked) return;
    const ask = () => setClipAsked(true);
    if (holdClip) {
      const fallback = setTimeout(ask, CLIP_HOLD_MAX_MS);
      return () => clearTimeout(fallback);
    }
    // The figures go on screen first: the clip is asked for once that picture has been made.
    let frame = requestAnimationFrame(() => (frame = requestAnimationFrame(ask)));
    return () => cancelAnimationFrame(frame);
  }, [holdClip, clipAsked]);

  useEffect(() => {
    motion.recompute();
    if (!isDashboard) {
      motion.boost();
      motion.startPulses();
    }
    // Marks the clip while its liquid moves, for whoever checks that a page at rest plays nothing,
    // and the sphere, whose breathing then keeps the beat the liquid's pictures are drawn on.
    motion.onMoving = (moving) => {
      videoRef.current?.toggleAttribute('data-liquid-moving', moving);
      breatherRef.current?.toggleAttribute('data-liquid-moving', moving);
    };
    const stopFollowing = pageAttention().subscribe((state) => {
      motion.setFree(state === 'moving');
      clipRelease.follow(state);
    });
    // Nothing plays a clip that is loading again: the canvas keeps its picture until it is back.
    motion.startClip(() => (clipRelease.resumeAt === null ? videoRef.current : null));
    return () => {
      stopFollowing();
      motion.dispose();
      clipRelease.dispose();
      painter.stop();
    };
  }, []);

  // A change of figures draws the eye to the window.
  const figures = `${primary} ${secondary} ${offline} ${stale}`;
  const shownFigures = useRef(figures);
  useEffect(() => {
    if (figures === shownFigures.current) return;
    shownFigures.current = figures;
    pageAttention().noteChange();
  }, [figures]);

  useEffect(() => motion.setCritical(liquidAlarm), [liquidAlarm]);

  useEffect(() => {
    if (isDashboard) motion.setAmbient(ambientPulse);
  }, [ambientPulse]);

  // A clip let go or loading again has no picture worth drawing: the canvas keeps the one where it stopped.
  const showPicture = () => {
    if (clipRelease.resumeAt === null) painter.draw();
  };

  const onVideoMetadata = () => {
    const video = videoRef.current;
    // A clip loading again after its release goes back to where it stopped, not to a new place.
    if (clipRelease.resumeAt !== null) return;
    if (!video || !Number.isFinite(video.duration) || video.duration <= 0) return;
    try {
      video.currentTime = Math.random() * (video.duration - 0.1);
    } catch {
      // the liquid moves all the same; a random start is cosmetic
    }
  };

  // WebKitGTK often paints nothing for a seek made before any frame data has
  // arrived, leaving an idle orb empty; one more start position once the first
  // frames are in makes the picture appear.
  const onVideoData = () => {
    // Seeking once the pictures are in, for the reason above.
    if (clipRelease.seekBack()) return;
    showPicture();
    const health = videoHealth.current;
    if (health.loaded) return;
    health.loaded = true;
    onVideoMetadata();
    motion.sync();
  };

  // A clip back from its release moves on from where it stopped, if its liquid moves.
  const onVideoSeeked = () => {
    clipRelease.seeked();
    showPicture();
    motion.sync();
  };

  // A paused clip's last picture stays drawn; a playing one is followed picture by picture.
  const onVideoPause = () => {
    painter.stop();
    showPicture();
  };

  // The local server may not be up yet: retry a few times until the clip has loaded once.
  const onVideoError = () => {
    clipRelease.failed();
    const health = videoHealth.current;
    if (health.loaded || health.reloads >= MAX_VIDEO_RELOADS) return;
    health.reloads += 1;
    setTimeout(() => {
      try {
        videoRef.current?.load();
      } catch {
        // next error event decides again
      }
    }, VIDEO_RELOAD_DELAY_MS);
  };

  const onSphereClick = () => {
    if (!isDashboard) {
      motion.boost();
    } else if (onPopOut) {
      motion.boost();
      onPopOut();
    }
  };

  const enter = () => motion.pointerEnter();
  const leave = () => motion.pointerLeave();

  const captions = hasSecondary ? (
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
  ) : (
    <p class="orb-subtitle">{notStarted ? notStartedCaption(primaryLabel) : singleCaption(primaryLabel, primary)}</p>
  );

  const title = <h3 class="orb-title">{label}</h3>;

  return (
    <div class={`orb-wrapper${stale ? ' orb-stale' : ''}${notStarted ? ' orb-not-started' : ''}`} onMouseEnter={enter} onMouseLeave={leave}>
      <div ref={breatherRef} class={state ? `orb-glass-breather ${state}` : 'orb-glass-breather'}>
        <div
          class="orb-glass"
          style={glassShadeStyle(isDashboard ? DASHBOARD_GLASS : WIDGET_GLASS)}
          onMouseEnter={enter}
          onMouseLeave={leave}
          onClick={onSphereClick}
          title={orbTooltip(isDashboard && onPopOut ? POP_OUT_TOOLTIP : undefined, otherWindows)}
        >
          <div class="orb-inner-shadow" />
          <div class="video-liquid-container">
            <div class="video-hover-wrapper">
              <video
                ref={videoRef}
                class="liquid-clip"
                src={clipAsked ? LIQUID_VIDEO_URL : undefined}
                preload="auto"
                muted
                playsInline
                onLoadedMetadata={onVideoMetadata}
                onLoadedData={onVideoData}
                onError={onVideoError}
                onSeeked={onVideoSeeked}
                onPlay={() => painter.start()}
                onPause={onVideoPause}
              />
              <canvas ref={canvasRef} class="video-blob" style={liquidStyle(primary, videoFilter)} />
            </div>
          </div>
          <svg class="orb-rings-svg" viewBox="0 0 200 200">
            <defs>
              {glowFilter(glowId, 4)}
              {hasSecondary && glowFilter(secondaryGlowId, 3)}
            </defs>
            <circle {...CENTRED} r={OUTER_RADIUS} stroke={color} stroke-width="8" opacity={look.outerTrack} />
            {!notStarted && (
              <circle
                {...CENTRED}
                {...arc(OUTER_CIRCUMFERENCE, primary, glowId)}
                r={OUTER_RADIUS}
                stroke={color}
                stroke-width="8"
                opacity={look.outerProgress}
              />
            )}
            {look.separator && (
              <circle {...CENTRED} r="54" stroke={hasSecondary ? secondaryColor : color} stroke-width="1" opacity="0.3" />
            )}
            {hasSecondary ? (
              <>
                <circle {...CENTRED} r={INNER_RADIUS} stroke={secondaryColor} stroke-width="6" opacity={look.innerTrack} />
                {!secondaryNotStarted && (
                  <circle
                    {...CENTRED}
                    {...arc(INNER_CIRCUMFERENCE, secondary, secondaryGlowId)}
                    r={INNER_RADIUS}
                    stroke={secondaryColor}
                    stroke-width="6"
                    opacity="0.5"
                  />
                )}
              </>
            ) : (
              <circle {...CENTRED} r="45" stroke={color} stroke-width="10" opacity="0.08" />
            )}
            {pace?.[0] && paceMark(pace[0], OUTER_RADIUS, 7)}
            {hasSecondary && pace?.[1] && paceMark(pace[1], INNER_RADIUS, 6)}
          </svg>
          <div class="orb-timer-wrapper">
            <TickingText class="orb-timer" style={{ textShadow: `0 0 12px ${color}` }} text={shownTimer} />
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
        {isDashboard ? (
          <div class="orb-title-row">
            {title}
            {onPopOut && (
              <button class="orb-popout-btn" title={POP_OUT_TOOLTIP} onClick={() => onPopOut()}>
                {popOutIcon()}
              </button>
            )}
          </div>
        ) : (
          title
        )}
        {noFigures ? (
          <>
            <p class="orb-subtitle orb-offline" title={status}>
              {offlineCaption(appLabel ?? label)}
            </p>
            {isDashboard && status && <p class="orb-status">{status}</p>}
          </>
        ) : onOpenHistory ? (
          <button type="button" class="orb-history-opener" title={HISTORY_TOOLTIP} onClick={() => onOpenHistory()}>
            {captions}
          </button>
        ) : (
          captions
        )}
        {!offline && paceLine ? (
          <p
            class={paceLine.runsOut ? 'orb-pace orb-runs-out' : 'orb-pace'}
            style={paceLine.runsOut ? { color: RUN_OUT_COLOR } : undefined}
          >
            {paceLine.text}
          </p>
        ) : (
          // The widget keeps the line's room, so the orb does not jump when a pace arrives.
          !isDashboard && !offline && <p class="orb-pace orb-pace-empty" aria-hidden="true" />
        )}
        {stale && !noFigures && (
          <span class="orb-stale-tag" title={status}>
            {staleTag(staleAge)}
          </span>
        )}
        {unverified && (
          <span class="orb-unverified-tag" title={UNVERIFIED_MARK.tooltip}>
            {UNVERIFIED_MARK.text}
          </span>
        )}
      </div>
    </div>
  );
}

/** The orb's tooltip: what a click does, then the windows the rings leave out. */
function orbTooltip(action: string | undefined, otherWindows: string[]): string | undefined {
  const parts = [action, otherWindows.length > 0 ? `Other windows:\n${otherWindows.join('\n')}` : undefined].filter(Boolean);
  return parts.length > 0 ? parts.join('\n\n') : undefined;
}

const CENTRED = { cx: '100', cy: '100', fill: 'none' };

/** A progress arc starting at twelve o'clock and growing clockwise. */
function arc(circumference: number, percent: number, filterId: string) {
  return {
    'stroke-linecap': 'round' as const,
    'stroke-dasharray': circumference,
    'stroke-dashoffset': dashOffset(circumference, percent),
    transform: 'rotate(-90 100 100)',
    filter: `url(#${filterId})`,
  };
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

/** A box with an arrow leaving its upper right corner. */
function popOutIcon() {
  return (
    <svg
      width="10"
      height="10"
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      stroke-width="2.5"
      stroke-linecap="round"
      stroke-linejoin="round"
    >
      <path d="M18 13v6a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2V8a2 2 0 0 1 2-2h6" />
      <polyline points="15 3 21 3 21 9" />
      <line x1="10" y1="14" x2="21" y2="3" />
    </svg>
  );
}
