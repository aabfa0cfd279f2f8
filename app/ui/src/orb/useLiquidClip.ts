// The liquid's clip through its life: asked for once the first figures are drawn, given a
// random start, loaded again after errors, let go at rest and brought back where it stood,
// and played while the liquid moves.
import { useEffect, useRef, useState } from 'preact/hooks';
import { ClipRelease } from './ClipRelease';
import { LiquidMotion } from './LiquidMotion';
import { LiquidPainter } from './LiquidPainter';
import { pageAttention } from '../attention/pageAttention';
import { liquidClipSource } from './clipSource';

export { LIQUID_VIDEO_URL } from './clipSource';
const MAX_VIDEO_RELOADS = 10;
// A clip held for figures that never come loads after this all the same.
export const CLIP_HOLD_MAX_MS = 5000;
const VIDEO_RELOAD_DELAY_MS = 2000;

export interface LiquidClipOptions {
  /** The figures call for alarm: the liquid moves on its own. */
  alarm: boolean;
  /** A widget moves for its first moments and on a click; a dashboard orb follows the pulse. */
  widget: boolean;
  /** The host's ambient pulse is on this orb now (dashboard only). */
  ambientPulse: boolean;
  /** The host's first figures are not in yet: the clip waits. */
  holdClip: boolean;
}

export interface LiquidClip {
  motion: LiquidMotion;
  breatherRef: { current: HTMLDivElement | null };
  canvasRef: { current: HTMLCanvasElement | null };
  /** Everything the video element is given, spread onto it. */
  videoProps: {
    ref: { current: HTMLVideoElement | null };
    src: string | undefined;
    preload: 'auto';
    muted: true;
    playsInline: true;
    onLoadedMetadata: () => void;
    onLoadedData: () => void;
    onError: () => void;
    onSeeked: () => void;
    onPlay: () => void;
    onPause: () => void;
  };
}

/** Made once per orb: a value kept across renders and never rebuilt. */
function useOnce<T>(make: () => T): T {
  const ref = useRef<T | null>(null);
  if (ref.current === null) ref.current = make();
  return ref.current;
}

export function useLiquidClip({ alarm, widget, ambientPulse, holdClip }: LiquidClipOptions): LiquidClip {
  const motion = useOnce(() => new LiquidMotion(alarm, !widget && ambientPulse));
  const videoRef = useRef<HTMLVideoElement>(null);
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const breatherRef = useRef<HTMLDivElement>(null);
  const painter = useOnce(
    () => new LiquidPainter(() => videoRef.current, () => canvasRef.current, () => breatherRef.current),
  );
  const [clipAsked, setClipAsked] = useState(!holdClip);
  const [clipSrc, setClipSrc] = useState<string | undefined>(undefined);
  const clipSrcRef = useRef<string | undefined>(undefined);
  clipSrcRef.current = clipSrc;
  const clipRelease = useOnce(() => new ClipRelease(() => videoRef.current, () => painter.shown !== null, () => clipSrcRef.current));
  const videoHealth = useRef({ reloads: 0, loaded: false });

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

  // The clip once asked for; the local server may not be up yet: asked again a few times.
  useEffect(() => {
    if (!clipAsked) return;
    let gone = false;
    let tries = 0;
    let retry: ReturnType<typeof setTimeout> | undefined;
    const ask = () =>
      liquidClipSource().then(
        (url) => gone || setClipSrc(url),
        () => {
          if (!gone && ++tries <= MAX_VIDEO_RELOADS) retry = setTimeout(ask, VIDEO_RELOAD_DELAY_MS);
        },
      );
    ask();
    return () => {
      gone = true;
      clearTimeout(retry);
    };
  }, [clipAsked]);

  useEffect(() => {
    motion.recompute();
    if (widget) {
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

  useEffect(() => motion.setCritical(alarm), [alarm]);

  useEffect(() => {
    if (!widget) motion.setAmbient(ambientPulse);
  }, [ambientPulse]);

  // A clip let go or loading again has no picture worth drawing: the canvas keeps the one where it stopped.
  const showPicture = () => {
    if (clipRelease.resumeAt === null) painter.draw();
  };

  const onLoadedMetadata = () => {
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
  const onLoadedData = () => {
    // Seeking once the pictures are in, for the reason above.
    if (clipRelease.seekBack()) return;
    showPicture();
    const health = videoHealth.current;
    if (health.loaded) return;
    health.loaded = true;
    onLoadedMetadata();
    motion.sync();
  };

  // A clip back from its release moves on from where it stopped, if its liquid moves.
  const onSeeked = () => {
    clipRelease.seeked();
    showPicture();
    motion.sync();
  };

  // A paused clip's last picture stays drawn; a playing one is followed picture by picture.
  const onPause = () => {
    painter.stop();
    showPicture();
  };

  // The local server may not be up yet: retry a few times until the clip has loaded once.
  const onError = () => {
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

  return {
    motion,
    breatherRef,
    canvasRef,
    videoProps: {
      ref: videoRef,
      src: clipSrc,
      preload: 'auto',
      muted: true,
      playsInline: true,
      onLoadedMetadata,
      onLoadedData,
      onError,
      onSeeked,
      onPlay: () => painter.start(),
      onPause,
    },
  };
}
