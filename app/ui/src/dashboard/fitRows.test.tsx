import { act, cleanup, render } from '@testing-library/preact';
import { useRef } from 'preact/hooks';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { heightForRows, measureRows, useFitRows, type Resize } from './fitRows';

// A dashboard laid out as the real one is at its designed height: a 64 px header, a 60 px
// footer, the grid between them with 24 px padding above and 16 px below, three orbs a row,
// each row 190 px plus a 24 px gap. happy-dom lays nothing out, so the boxes come from here:
// the grid fills the space between header and footer unless it is taken out of the flex.
const VIEWPORT = 470;
const HEADER = 64;
const FOOTER = 60;
const PAD = 24 + 16;
const ROW = 190;
const GAP = 24;
let rowHeight = ROW;

// Resize notes come when the test says an orb changed size.
class FakeResizeObserver {
  static current: FakeResizeObserver | null = null;
  observed: Element[] = [];
  constructor(readonly notify: () => void) {
    FakeResizeObserver.current = this;
  }
  observe(element: Element) {
    this.observed.push(element);
  }
  disconnect() {
    this.observed = [];
  }
}

const rowsOf = (orbs: number) => Math.ceil(orbs / 3);

function fakeLayout() {
  rowHeight = ROW;
  vi.stubGlobal('ResizeObserver', FakeResizeObserver);
  vi.spyOn(window, 'innerHeight', 'get').mockReturnValue(VIEWPORT);
  vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
    const rows = rowsOf(this.children.length);
    const natural = PAD + rows * rowHeight + (rows - 1) * GAP;
    return new DOMRect(0, HEADER, 860, this.style.flexGrow === '0' ? natural : VIEWPORT - HEADER - FOOTER);
  });
}

function Grid({ count, resize }: { count: number; resize: Resize }) {
  const grid = useRef<HTMLElement>(null);
  useFitRows(grid, count, resize);
  return (
    <main ref={grid} style={{ flex: '1' }}>
      {Array.from({ length: count }, (_, i) => (
        <div key={i} />
      ))}
    </main>
  );
}

describe('the height the dashboard asks for', () => {
  beforeEach(fakeLayout);
  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });

  it('is the header and footer as they are plus the grid as tall as its rows', () => {
    expect(heightForRows({ viewportHeight: 470, gridHeight: 346, rowsHeight: 230 })).toBe(354);
    expect(heightForRows({ viewportHeight: 470, gridHeight: 346, rowsHeight: 444 })).toBe(568);
    // Parts of a pixel round up: a row is never cut by its last line.
    expect(heightForRows({ viewportHeight: 470, gridHeight: 346.5, rowsHeight: 444.2 })).toBe(568);
  });

  it('measures the grid as tall as its rows and leaves it filling the space again', () => {
    const { container } = render(<Grid count={4} resize={() => new Promise(() => {})} />);
    const grid = container.querySelector('main')!;
    const flex = grid.style.flex;
    expect(measureRows(grid)).toEqual({ viewportHeight: VIEWPORT, gridHeight: VIEWPORT - HEADER - FOOTER, rowsHeight: PAD + 2 * ROW + GAP });
    expect(grid.style.flex).toBe(flex);
  });

  it('asks when the number of orbs changes the rows, up and back down, and never twice for one height', async () => {
    const resize = vi.fn<Resize>().mockResolvedValue(undefined);
    const oneRow = HEADER + FOOTER + PAD + ROW;
    const twoRows = oneRow + ROW + GAP;
    const threeRows = twoRows + ROW + GAP;
    const { rerender } = render(<Grid count={3} resize={resize} />);
    await act(async () => {});
    for (const count of [4, 5, 6, 7, 3]) {
      rerender(<Grid count={count} resize={resize} />);
      await act(async () => {});
    }
    // Below the designed height at one row: the shell keeps its floor.
    expect(resize.mock.calls.map(([height]) => height)).toEqual([oneRow, twoRows, threeRows, oneRow]);
    expect(oneRow).toBeLessThan(VIEWPORT);
  });

  it('asks again when an orb grows after it appeared, and watches the orbs there are now', async () => {
    const resize = vi.fn<Resize>().mockResolvedValue(undefined);
    const { container, rerender } = render(<Grid count={3} resize={resize} />);
    await act(async () => {});
    rerender(<Grid count={4} resize={resize} />);
    await act(async () => {});
    const observer = FakeResizeObserver.current!;
    expect(observer.observed).toEqual([...container.querySelector('main')!.children]);
    expect(observer.observed).toHaveLength(4);

    // Its figures arrive: two caption lines more.
    rowHeight = ROW + 30;
    observer.notify();
    // The window growing stretches the row, but the rows alone need no more.
    observer.notify();
    expect(resize.mock.calls.map(([height]) => height)).toEqual([
      HEADER + FOOTER + PAD + ROW,
      HEADER + FOOTER + PAD + 2 * ROW + GAP,
      HEADER + FOOTER + PAD + 2 * (ROW + 30) + GAP,
    ]);
  });

  it('lets a refusal go: the grid scrolls as before', async () => {
    const resize = vi.fn<Resize>().mockRejectedValue('command set_content_height not allowed for window `widget-claude`');
    render(<Grid count={4} resize={resize} />);
    await act(async () => {});
    expect(resize).toHaveBeenCalledTimes(1);
  });
});
