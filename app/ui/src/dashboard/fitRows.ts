// The dashboard window holds every row of orbs: further accounts wrap into new rows, and the
// window is asked for the height those rows need, and back down when accounts go.
import type { RefObject } from 'preact';
import { useEffect, useRef } from 'preact/hooks';
import { setContentHeight } from '../shell/window-api';

/** The parts of the document's height that the orb rows decide, as laid out now. */
export interface RowsLayout {
  /** The document's height: the window's content. */
  viewportHeight: number;
  /** The grid's box between header and footer. */
  gridHeight: number;
  /** The grid as tall as its rows, its padding included. */
  rowsHeight: number;
}

/** The document height that shows every row: header and footer as they are, the grid as tall as its rows. */
export function heightForRows(layout: RowsLayout): number {
  return Math.ceil(layout.viewportHeight - layout.gridHeight + layout.rowsHeight);
}

/**
 * Reads the grid as laid out, and its height with the rows alone deciding it. The orbs are
 * zoomed, and WebKit gives a zoomed element's box in its own pixels, so the grid's height is
 * read rather than the orbs' boxes. Nothing is painted between the two layouts.
 */
export function measureRows(grid: HTMLElement): RowsLayout {
  const gridHeight = grid.getBoundingClientRect().height;
  const { flex } = grid.style;
  grid.style.flex = 'none';
  const rowsHeight = grid.getBoundingClientRect().height;
  grid.style.flex = flex;
  return { viewportHeight: window.innerHeight, gridHeight, rowsHeight };
}

export type Resize = (height: number) => Promise<unknown>;

/**
 * Asks for the height the rows need when the number of orbs changes, and when an orb's own
 * height does (figures arriving add caption lines). The same height is not asked twice, so a
 * size the person gave the window stays until the rows change. The shell keeps the window at
 * least at its designed height and within the screen; where the screen is too short the grid
 * scrolls. A refusal changes nothing.
 */
export function useFitRows(grid: RefObject<HTMLElement>, orbCount: number, resize: Resize = setContentHeight): void {
  const asked = useRef<number | null>(null);
  useEffect(() => {
    const element = grid.current;
    if (!element) return;
    const fit = () => {
      const height = heightForRows(measureRows(element));
      if (height === asked.current) return;
      asked.current = height;
      resize(height).catch(() => {});
    };
    fit();
    const observer = new ResizeObserver(fit);
    for (const orb of element.children) observer.observe(orb);
    return () => observer.disconnect();
  }, [orbCount]);
}
