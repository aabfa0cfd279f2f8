// The geometry of the history chart: pure functions from recorded points to SVG coordinates.
import { parseIsoInstant } from '../usage/formatCountdown';

/** One recorded point as GET /api/history answers it. */
export interface HistoryPoint {
  t: string;
  used_pct: number;
  resets_at: string | null;
}

/** A point read: instants in epoch milliseconds. */
export interface Reading {
  t: number;
  used: number;
  resetAt: number | null;
}

export interface ChartBox {
  from: number;
  to: number;
  width: number;
  height: number;
}

// Reset instants computed by a source from "in N s" wobble by a few seconds.
const SAME_RESET_MS = 60_000;

/** The points of an answer that read as figures, oldest first; anything else is left out. */
export function readPoints(answer: unknown): Reading[] {
  const points = (answer as { points?: unknown } | null)?.points;
  if (!Array.isArray(points)) return [];
  const read: Reading[] = [];
  for (const point of points as HistoryPoint[]) {
    const t = typeof point?.t === 'string' ? parseIsoInstant(point.t) : null;
    if (t === null || typeof point.used_pct !== 'number' || !Number.isFinite(point.used_pct)) continue;
    const resetAt = typeof point.resets_at === 'string' ? parseIsoInstant(point.resets_at) : null;
    read.push({ t, used: point.used_pct, resetAt });
  }
  return read.sort((a, b) => a.t - b.t);
}

export const xOf = (box: ChartBox, t: number) => ((t - box.from) / (box.to - box.from)) * box.width;
export const yOf = (box: ChartBox, used: number) => box.height * (1 - Math.max(0, Math.min(100, used)) / 100);

/** The instants at which a window reset between two recorded points, inside the box. */
export function resetsBetween(points: readonly Reading[], box: ChartBox): number[] {
  const resets: number[] = [];
  for (let i = 1; i < points.length; i++) {
    const before = points[i - 1].resetAt;
    const after = points[i].resetAt;
    const moved = before !== null && (after === null || Math.abs(after - before) > SAME_RESET_MS);
    if (moved && before <= points[i].t && before >= box.from && before <= box.to) resets.push(before);
  }
  return resets;
}

/**
 * The used percentage as steps: a recorded figure holds until the next one (the
 * server records each change), and falls to 0 at a reset passed in between. The
 * last figure holds until the box's end.
 */
export function stepPath(points: readonly Reading[], box: ChartBox): string {
  const inside = points.filter((p) => p.t <= box.to);
  if (inside.length === 0) return '';
  const coords: [number, number][] = [];
  const at = (t: number, used: number) => coords.push([xOf(box, Math.max(box.from, t)), yOf(box, used)]);
  inside.forEach((point, i) => {
    at(point.t, point.used);
    const next = inside[i + 1];
    const end = next ? next.t : box.to;
    const reset = point.resetAt;
    if (reset !== null && reset > point.t && reset < end && (!next || next.resetAt === null || Math.abs(next.resetAt - reset) > SAME_RESET_MS)) {
      at(reset, point.used);
      at(reset, 0);
      at(end, 0);
    } else {
      at(end, point.used);
    }
  });
  return coords.map(([x, y], i) => `${i === 0 ? 'M' : 'L'}${x.toFixed(1)},${y.toFixed(1)}`).join('');
}

/**
 * The even-pace line of the current period: from the window's start (0 %) to now,
 * where it reaches the pace's expected figure, on the way to 100 % at the reset.
 */
export function evenPaceLine(expectedPct: number, resetAt: number, now: number, box: ChartBox): { x1: number; y1: number; x2: number; y2: number } | null {
  if (!(expectedPct > 0 && expectedPct < 100) || resetAt <= now) return null;
  const start = now - (expectedPct / (100 - expectedPct)) * (resetAt - now);
  const from = Math.max(start, box.from);
  const at = (t: number) => ((t - start) / (resetAt - start)) * 100;
  return { x1: xOf(box, from), y1: yOf(box, at(from)), x2: xOf(box, now), y2: yOf(box, expectedPct) };
}

/** The figure shown at instant `t`: the last point recorded at or before it, 0 past a reset. */
export function valueAt(points: readonly Reading[], t: number): number | null {
  let found: Reading | null = null;
  for (const point of points) {
    if (point.t > t) break;
    found = point;
  }
  if (!found) return null;
  return found.resetAt !== null && found.resetAt <= t ? 0 : found.used;
}

/** Gridlines of the time axis: midnights for a week or a month (every few), hours for a day. */
export function timeTicks(box: ChartBox, days: number): number[] {
  const stepHours = days <= 1 ? 6 : days <= 7 ? 24 : 24 * 5;
  const step = stepHours * 3_600_000;
  const first = new Date(box.from);
  first.setMinutes(0, 0, 0);
  if (stepHours >= 24) first.setHours(0);
  else first.setHours(Math.ceil(first.getHours() / stepHours) * stepHours);
  const ticks: number[] = [];
  // Local midnights, stepped by calendar day so a clock change does not shift them.
  for (let day = new Date(first); day.getTime() <= box.to; ) {
    if (day.getTime() >= box.from) ticks.push(day.getTime());
    if (stepHours >= 24) day.setDate(day.getDate() + stepHours / 24);
    else day = new Date(day.getTime() + step);
  }
  return ticks;
}
