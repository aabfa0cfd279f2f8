// Animation state of one gauge: whether its liquid moves, and the clip that shows it. Lives
// outside the rendered state, so timer callbacks never re-render the gauge. The clip plays
// in order, where a seek per picture would decode from the last keyframe every time.
//
// The clip is only ever played or paused, always at its own speed. WebKitGTK 2.50's media
// player can deadlock the web process for good as a playing clip is paused (its video sink
// waits for the page's thread to draw while that thread waits for the sink), freezing every
// window on it; with a rate other than 1 it does so within a minute or two of pausing and
// playing, at the clip's own speed seldom (bench/clip-stall). So the liquid neither eases in
// and out nor runs at a speed of its own: it starts and stops on the picture it stands at.

export const BOOST_MS = 30_000;
export const LINGER_MS = 20_000;
/** How often a playing clip is checked for having stalled. */
export const STALL_CHECK_MS = 1000;
/** How far before its end a playing clip goes back to its start. */
const WRAP_LEAD_S = 0.1;
const MIN_WATCH_MS = 10;
const MINUTE_MS = 60_000;

// Someone who asked the desktop for less motion gets a liquid at rest, whatever the gauge's state.
const reducedMotion = typeof matchMedia === 'function' ? matchMedia('(prefers-reduced-motion: reduce)') : null;

/** The part of the video element the liquid needs. */
export interface PlayableVideo {
  readonly duration: number;
  readonly paused: boolean;
  readonly ended: boolean;
  currentTime: number;
  play(): Promise<void> | undefined;
  pause(): void;
}

type Timer = ReturnType<typeof setTimeout>;

export class LiquidMotion {
  hovered = false;
  /** False while nobody looks at the window: the liquid stops whatever else asks. */
  free = true;
  critical: boolean;
  ambient: boolean;
  /** Whether the gauge's state asks the liquid to move. */
  active = false;

  private lingerTimer: Timer | undefined;
  private boostTimer: Timer | undefined;
  private pulseTimer: Timer | undefined;
  private watchTimer: Timer | undefined;
  private lastPosition: number | undefined;
  private moving = false;
  private started = false;
  private getVideo: () => PlayableVideo | null = () => null;
  /** Told when the liquid starts moving and when it has come to rest. */
  onMoving: (moving: boolean) => void = () => {};

  constructor(critical: boolean, ambient = false) {
    this.critical = critical;
    this.ambient = ambient;
    this.recompute();
  }

  recompute(): void {
    this.active =
      !reducedMotion?.matches && this.free && (this.hovered || this.critical || this.ambient || this.boostTimer !== undefined);
    this.sync();
  }

  setCritical(critical: boolean): void {
    if (critical === this.critical) return;
    this.critical = critical;
    this.recompute();
  }

  setFree(free: boolean): void {
    if (free === this.free) return;
    this.free = free;
    this.recompute();
  }

  setAmbient(ambient: boolean): void {
    if (ambient === this.ambient) return;
    this.ambient = ambient;
    this.recompute();
  }

  pointerEnter(): void {
    this.hovered = true;
    clearTimeout(this.lingerTimer);
    this.lingerTimer = undefined;
    this.recompute();
  }

  /** No recomputation here: the liquid lingers for 20 s after the pointer has gone. */
  pointerLeave(): void {
    this.hovered = false;
    clearTimeout(this.lingerTimer);
    this.lingerTimer = setTimeout(() => {
      this.lingerTimer = undefined;
      this.recompute();
    }, LINGER_MS);
  }

  boost(durationMs = BOOST_MS): void {
    clearTimeout(this.boostTimer);
    this.boostTimer = setTimeout(() => {
      this.boostTimer = undefined;
      this.recompute();
    }, durationMs);
    this.recompute();
  }

  /** The widget's own ambient pulse: every 20 to 40 minutes, a boost of 8 to 15 s. */
  startPulses(): void {
    this.pulseTimer = setTimeout(() => {
      this.boost((8 + 7 * Math.random()) * 1000);
      this.startPulses();
    }, (20 + 20 * Math.random()) * MINUTE_MS);
  }

  /** Picks a start picture by chance and lets the liquid move; the video is looked up afresh each time. */
  startClip(getVideo: () => PlayableVideo | null): void {
    this.getVideo = getVideo;
    const video = getVideo();
    if (video) {
      try {
        const duration = video.duration;
        const known = Number.isFinite(duration) && duration > 0;
        video.currentTime = Math.random() * (known ? duration : 10);
      } catch {
        // not seekable yet: the metadata handler picks the start picture
      }
    }
    this.started = true;
    this.sync();
  }

  /** Brings the clip to the liquid's state: playing, or paused where the liquid rests. */
  sync(): void {
    if (!this.started) return;
    if (this.active !== this.moving) {
      this.moving = this.active;
      this.onMoving(this.moving);
      clearTimeout(this.watchTimer);
      this.watchTimer = undefined;
      this.lastPosition = undefined;
      if (this.moving) this.watchTimer = setTimeout(this.watchClip, STALL_CHECK_MS);
    }
    const video = this.getVideo();
    if (!video) return;
    try {
      if (!this.moving) {
        if (!video.paused) video.pause();
      } else if (video.paused) video.play()?.catch(() => {}); // a clip not loaded yet plays once it is
    } catch {
      // the clip's next event tries again
    }
  }

  // WebKit's media pipeline (WebKitGTK 2.50) often stalls for good where a clip plays into
  // its end: its own looping seeks back to the start and stays there. So the clip never plays
  // into its end here: a little before it (a picture or two, which nobody sees go), it is sent
  // back to the start. A clip that plays but has not moved since the last look is sent to where
  // it stands, which sets it going again. Looked at only while the liquid moves.
  private readonly watchClip = (): void => {
    let wait = STALL_CHECK_MS;
    const video = this.getVideo();
    if (video?.ended) {
      // Played into its end all the same (the page was busy): on from the start.
      try {
        video.currentTime = 0;
        video.play()?.catch(() => {});
      } catch {
        // the next look tries again
      }
    } else if (video && !video.paused) {
      try {
        const position = video.currentTime;
        const duration = video.duration;
        const known = Number.isFinite(duration) && duration > 0;
        const left = known ? duration - position : Infinity;
        if (left <= WRAP_LEAD_S || (position === this.lastPosition && left < STALL_CHECK_MS / 1000)) {
          video.currentTime = 0;
          this.lastPosition = undefined;
        } else {
          if (position === this.lastPosition) video.currentTime = position;
          this.lastPosition = position;
          const untilWrap = (left - WRAP_LEAD_S) * 1000; // the clip plays at its own speed
          wait = Math.max(MIN_WATCH_MS, Math.min(wait, untilWrap));
        }
      } catch {
        // a clip that cannot seek is left to its next event
      }
    } else this.lastPosition = undefined;
    this.watchTimer = setTimeout(this.watchClip, wait);
  };

  dispose(): void {
    clearTimeout(this.lingerTimer);
    clearTimeout(this.boostTimer);
    clearTimeout(this.pulseTimer);
    clearTimeout(this.watchTimer);
    this.lingerTimer = this.boostTimer = this.pulseTimer = this.watchTimer = undefined;
    if (this.moving) this.onMoving(false);
    this.moving = false;
    this.started = false;
  }
}
