// An orb at rest needs no media pipeline. After a minute unattended it keeps the picture
// where its liquid stopped on a canvas and lets the clip's decoder go; on attention the
// clip loads again, seeks to the same position, and takes the canvas's place once that
// picture is there, so nothing jumps.
import type { MotionState } from '../attention/attention';

export const RELEASE_AFTER_MS = 60_000;

/** The part of the video element the release needs. */
export interface ReleasableVideo {
  readonly readyState: number;
  readonly videoWidth: number;
  readonly videoHeight: number;
  currentTime: number;
  hidden: boolean;
  removeAttribute(name: string): void;
  setAttribute(name: string, value: string): void;
  load(): void;
}

/** The canvas that holds the still picture. */
export interface StillPicture {
  width: number;
  height: number;
  hidden: boolean;
  getContext(kind: '2d'): { drawImage(image: never, x: number, y: number): void } | null;
}

const HAVE_CURRENT_DATA = 2;

export class ClipRelease {
  /** The clip's position while released or loading again; null while it plays as usual. */
  resumeAt: number | null = null;
  private timer: ReturnType<typeof setTimeout> | undefined;
  private state: MotionState = 'moving';
  private loadingAgain = false;

  constructor(
    private readonly video: () => ReleasableVideo | null,
    private readonly still: () => StillPicture | null,
    private readonly src: string,
  ) {}

  follow(state: MotionState): void {
    this.state = state;
    clearTimeout(this.timer);
    this.timer = undefined;
    if (state === 'moving') this.restore();
    else this.arm();
  }

  private arm(): void {
    this.timer = setTimeout(() => this.release(), RELEASE_AFTER_MS);
  }

  private release(): void {
    this.timer = undefined;
    const video = this.video();
    const still = this.still();
    const context = still?.getContext('2d');
    if (!video || !still || !context || this.resumeAt !== null || video.readyState < HAVE_CURRENT_DATA) return;
    still.width = video.videoWidth;
    still.height = video.videoHeight;
    try {
      context.drawImage(video as never, 0, 0);
    } catch {
      return; // no picture to keep: the clip stays
    }
    this.resumeAt = video.currentTime;
    still.hidden = false;
    video.hidden = true;
    video.removeAttribute('src');
    video.load();
  }

  private restore(): void {
    const video = this.video();
    if (!video || this.resumeAt === null || !video.hidden || this.loadingAgain) return;
    this.loadingAgain = true;
    video.setAttribute('src', this.src);
    video.load();
  }

  /** The clip has its first picture again: back to where the liquid stopped. True when it did so. */
  seekBack(): boolean {
    const video = this.video();
    if (!video || this.resumeAt === null) return false;
    video.currentTime = this.resumeAt;
    return true;
  }

  /** A seek ended: once the clip shows the stopped picture, it takes the canvas's place. */
  seeked(): void {
    const video = this.video();
    const still = this.still();
    if (!video || !still || this.resumeAt === null || !video.hidden || video.readyState < HAVE_CURRENT_DATA) return;
    this.resumeAt = null;
    this.loadingAgain = false;
    video.hidden = false;
    still.hidden = true;
    // The look was over before the clip came back: it goes again after its minute.
    if (this.state !== 'moving' && this.timer === undefined) this.arm();
  }

  /** The clip could not load again: the canvas stays, and the next look tries once more. */
  failed(): void {
    this.loadingAgain = false;
  }

  dispose(): void {
    clearTimeout(this.timer);
    this.timer = undefined;
  }
}
