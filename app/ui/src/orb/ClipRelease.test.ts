import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ClipRelease, RELEASE_AFTER_MS } from './ClipRelease';

const SRC = 'blob:quotasphere://localhost/liquid-clip';

/** A clip with a source, loaded to `readyState`, standing at 7.25 s, its picture on the canvas or not; records loads. */
function doubles({ readyState = 4, pictureKept = true } = {}) {
  const attributes = new Map([['src', SRC]]);
  const video = {
    readyState,
    currentTime: 7.25,
    loads: 0,
    removeAttribute: (name: string) => attributes.delete(name),
    setAttribute: (name: string, value: string) => attributes.set(name, value),
    load() {
      this.loads += 1;
    },
    get src() {
      return attributes.get('src');
    },
  };
  const release = new ClipRelease(
    () => video,
    () => pictureKept,
    () => SRC,
  );
  return { video, release };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('letting the clip go at rest', () => {
  it.each(['resting', 'still'] as const)('a minute %s drops the source and notes where the clip stood', (state) => {
    const { video, release } = doubles();
    release.follow(state);
    vi.advanceTimersByTime(RELEASE_AFTER_MS - 1);
    expect(video.src).toBe(SRC);
    vi.advanceTimersByTime(1);
    expect([video.src, video.loads]).toEqual([undefined, 1]);
    expect(release.resumeAt).toBe(7.25);
  });

  it('a look within the minute keeps the clip', () => {
    const { video, release } = doubles();
    release.follow('resting');
    vi.advanceTimersByTime(RELEASE_AFTER_MS / 2);
    release.follow('moving');
    vi.advanceTimersByTime(RELEASE_AFTER_MS * 2);
    expect([video.src, video.loads]).toEqual([SRC, 0]);
  });

  it.each([
    ['a clip without a picture yet', { readyState: 1 }],
    ['a clip whose picture is not on the canvas', { pictureKept: false }],
  ])('%s stays as it is', (_, options) => {
    const { video, release } = doubles(options);
    release.follow('resting');
    vi.advanceTimersByTime(RELEASE_AFTER_MS);
    expect([video.src, video.loads, release.resumeAt]).toEqual([SRC, 0, null]);
  });

  it('a gauge that is gone releases nothing', () => {
    const { video, release } = doubles();
    release.follow('resting');
    release.dispose();
    vi.advanceTimersByTime(RELEASE_AFTER_MS);
    expect(video.src).toBe(SRC);
  });
});

describe('bringing it back on attention', () => {
  function released() {
    const parts = doubles();
    parts.release.follow('resting');
    vi.advanceTimersByTime(RELEASE_AFTER_MS);
    parts.video.currentTime = 0; // an emptied clip stands at its start
    return parts;
  }

  it('loads the clip again, seeks to where it stopped, and is back once it stands there', () => {
    const { video, release } = released();
    release.follow('moving');
    expect([video.src, video.loads]).toEqual([SRC, 2]);
    // Still loading: not back yet.
    video.readyState = 1;
    release.seeked();
    expect(release.resumeAt).toBe(7.25);
    video.readyState = 4;
    expect(release.seekBack()).toBe(true);
    expect(video.currentTime).toBe(7.25);
    release.seeked();
    expect(release.resumeAt).toBe(null);
    // Playing as usual again: no more seeks of its own.
    expect(release.seekBack()).toBe(false);
  });

  it('a clip back after the look was over goes again a minute later', () => {
    const { video, release } = released();
    release.follow('moving');
    release.follow('resting');
    vi.advanceTimersByTime(RELEASE_AFTER_MS);
    // Its release found it still loading again.
    expect([video.src, video.loads]).toEqual([SRC, 2]);
    video.readyState = 4;
    release.seekBack();
    release.seeked();
    expect(release.resumeAt).toBe(null);
    vi.advanceTimersByTime(RELEASE_AFTER_MS);
    expect([video.src, video.loads]).toEqual([undefined, 3]);
    expect(release.resumeAt).toBe(7.25);
  });

  it('a clip that cannot load again keeps the picture, and the next look tries again', () => {
    const { video, release } = released();
    release.follow('moving');
    release.failed();
    release.follow('resting');
    expect(release.resumeAt).toBe(7.25);
    release.follow('moving');
    expect(video.loads).toBe(3);
  });

  it('a second look while it loads asks for no second load', () => {
    const { video, release } = released();
    release.follow('moving');
    release.follow('resting');
    release.follow('moving');
    expect(video.loads).toBe(2);
  });
});
