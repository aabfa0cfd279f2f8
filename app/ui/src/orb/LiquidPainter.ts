// The liquid is shown on a canvas drawn from its clip, never by the video element itself.
// Where the page is painted in software (no GPU) each picture is a repaint of the whole
// sphere, and a clip's pictures are painted as they arrive, apart from the page's frames:
// with the breathing's steps besides, a sphere was repainted some 39 times a second. Drawn
// here, in the page's own frame and on the sphere's steps, both share one repaint.

/** The clip's pictures a second. */
export const CLIP_FPS = 24;
/** The sphere's motions and their steps a second while the liquid moves (OrbGauge.css): its pictures go out on those steps. */
const BEATS = new Map([
  ['orb-breathe', 25],
  ['orb-heartbeat', 30],
]);

/** One step of a motion `durationMs` long at `perSecond`: its length over a whole number of steps, as the style sheet cuts it. */
export const stepOf = (durationMs: number, perSecond: number) => durationMs / Math.round((durationMs * perSecond) / 1000);
/** A wait for the next picture ends this early, so the screen frame that shows it is not missed. */
const WAKE_EARLY_MS = 4;
const HAVE_CURRENT_DATA = 2;

/** The part of the video element the painter reads. */
export interface ClipSource {
  readonly readyState: number;
  readonly videoWidth: number;
  readonly videoHeight: number;
  readonly currentTime: number;
  readonly playbackRate: number;
  readonly paused: boolean;
  toggleAttribute(name: string, force: boolean): boolean;
}

/** The canvas that shows the liquid. */
export interface LiquidCanvas {
  width: number;
  height: number;
  readonly offsetWidth: number;
  getContext(kind: '2d'): { drawImage(image: never, x: number, y: number, width: number, height: number): void } | null;
}

/** The element that breathes: its running breathing sets the beat. */
export interface Breather {
  getAnimations(): Animation[];
}

/** The clip's picture at its position. */
export const pictureAt = (seconds: number) => Math.floor(seconds * CLIP_FPS + 1e-6);

const animationName = (animation: Animation) => (animation as Animation & { animationName?: string }).animationName;

/** The zoom of an element and its ancestors together (the dashboard's grid zooms its gauges). */
function zoomOf(canvas: LiquidCanvas): number {
  let zoom = 1;
  if (typeof getComputedStyle !== 'function' || !(canvas instanceof Element)) return zoom;
  for (let element: Element | null = canvas; element; element = element.parentElement) {
    const own = Number.parseFloat(getComputedStyle(element).zoom);
    if (own > 0) zoom *= own;
  }
  return zoom;
}

export class LiquidPainter {
  /** The picture on the canvas, or null before the first. */
  shown: number | null = null;
  private running = false;
  private step: number | undefined;
  private frame: number | undefined;
  private timer: ReturnType<typeof setTimeout> | undefined;
  private measured = { box: 0, ratio: 0, across: 0 };

  constructor(
    private readonly video: () => ClipSource | null,
    private readonly canvas: () => LiquidCanvas | null,
    private readonly breather: () => Breather | null,
  ) {}

  /** Puts the clip's current picture on the canvas, at the size the canvas is seen at. False if there is none. */
  draw(): boolean {
    const video = this.video();
    const canvas = this.canvas();
    const context = canvas?.getContext('2d');
    if (!video || !canvas || !context || video.readyState < HAVE_CURRENT_DATA || !(video.videoWidth > 0)) return false;
    // No larger than the clip: a picture scaled up once is no sharper for it.
    const width = Math.max(1, Math.min(video.videoWidth, this.devicePixelsAcross(canvas) || video.videoWidth));
    const height = Math.max(1, Math.round((width * video.videoHeight) / video.videoWidth));
    if (canvas.width !== width) canvas.width = width;
    if (canvas.height !== height) canvas.height = height;
    try {
      context.drawImage(video as never, 0, 0, width, height);
    } catch {
      return false;
    }
    this.shown = pictureAt(video.currentTime);
    return true;
  }

  /** Device pixels across the canvas's box, measured again only when the box or the screen changes. */
  private devicePixelsAcross(canvas: LiquidCanvas): number {
    const box = canvas.offsetWidth;
    const ratio = typeof devicePixelRatio === 'number' ? devicePixelRatio : 1;
    if (box !== this.measured.box || ratio !== this.measured.ratio) {
      this.measured = { box, ratio, across: Math.ceil(box * zoomOf(canvas) * ratio) };
    }
    return this.measured.across;
  }

  /** Follows the playing clip, a picture at a time, until it pauses. */
  start(): void {
    if (this.running) return;
    this.running = true;
    this.step = undefined;
    this.video()?.toggleAttribute('data-frame-loop', true);
    this.nextFrame();
  }

  stop(): void {
    if (!this.running) return;
    this.running = false;
    cancelAnimationFrame(this.frame ?? 0);
    clearTimeout(this.timer);
    this.frame = this.timer = undefined;
    this.video()?.toggleAttribute('data-frame-loop', false);
  }

  /** The sphere's breathing or heartbeat while it runs: the canvas changes on its steps, so each of them is one repaint. */
  private beat(): Animation | null {
    const animations = this.breather()?.getAnimations() ?? [];
    return (
      animations.find((a) => BEATS.has(animationName(a) ?? '') && a.playState === 'running' && a.currentTime !== null) ?? null
    );
  }

  private nextFrame(): void {
    this.frame = requestAnimationFrame(this.tick);
  }

  private wait(ms: number): void {
    this.timer = setTimeout(() => {
      this.timer = undefined;
      this.nextFrame();
    }, Math.max(0, ms - WAKE_EARLY_MS));
  }

  // In the page's frame, so the new picture goes out with whatever else changed in it.
  private readonly tick = (): void => {
    this.frame = undefined;
    const video = this.video();
    if (!this.running || !video || video.paused) {
      this.stop();
      return;
    }
    const beat = this.beat();
    const stepMs = beat ? stepOf(Number(beat.effect?.getComputedTiming().duration), BEATS.get(animationName(beat) ?? '') ?? 0) : NaN;
    if (beat && stepMs > 0) {
      const time = Number(beat.currentTime);
      const step = Math.floor(time / stepMs);
      // The sphere's next step is not in this frame yet: the next one has it.
      if (step === this.step) return this.nextFrame();
      this.step = step;
      if (pictureAt(video.currentTime) !== this.shown) this.draw();
      this.wait(((step + 1) * stepMs - time) / Math.abs(beat.playbackRate || 1));
    } else {
      // The sphere stands still: each picture as it comes.
      this.step = undefined;
      const picture = pictureAt(video.currentTime);
      if (picture !== this.shown) this.draw();
      const rate = video.playbackRate > 0 ? video.playbackRate : 1;
      this.wait((((picture + 1) / CLIP_FPS - video.currentTime) / rate) * 1000);
    }
  };
}
