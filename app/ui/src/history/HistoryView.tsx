import { useEffect, useRef, useState } from 'preact/hooks';
import { parseIsoInstant } from '../usage/formatCountdown';
import { paceOf } from '../usage/pace';
import { PROVIDER_KEYS, orbOf, ringIds, windowsOf, wordingOf, type Orb, type RingChoice } from '../usage/providers';
import { USAGE_SERVER } from '../usage/server';
import type { UsageSnapshot } from '../usage/snapshot';
import {
  evenPaceLine,
  readPoints,
  resetsBetween,
  stepPath,
  timeTicks,
  valueAt,
  xOf,
  yOf,
  type ChartBox,
  type Reading,
} from './historyChart';
import { CostView, HistoryTabs, type HistoryTab } from './CostView';

export const HISTORY_DAYS = [1, 7, 30] as const;
const DAY_MS = 86_400_000;
const WIDTH = 600;
const HEIGHT = 220;
// Room for the percent labels on the left and the last time label on the right.
const LEFT_MARGIN = 34;
const RIGHT_MARGIN = 8;

// The colours of the windows after the rings' two.
const MORE_COLORS = ['#a78bfa', '#34d399', '#f472b6', '#60a5fa'];

export const historyUrl = (provider: string, window: string, days: number) =>
  `${USAGE_SERVER}/api/history?provider=${provider}&window=${window}&days=${days}`;

type Fetch = (url: string) => Promise<{ ok: boolean; json(): Promise<unknown> }>;

export interface HistoryViewProps {
  /** A provider's key: the server records the default logins only. */
  provider: string;
  snapshot: UsageSnapshot;
  /** The windows picked for the rings: they come first, in the rings' colours. */
  rings?: RingChoice;
  onClose: () => void;
  fetchImpl?: Fetch;
  now?: () => number;
}

interface Series {
  id: string;
  label: string;
  color: string;
  points: Reading[];
  /** False when the server keeps no history of the window (an older one records the rings' only). */
  recorded: boolean;
}

const clock = (t: number) => new Date(t).toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' });
const dayText = (t: number) => {
  const date = new Date(t);
  return `${date.toLocaleDateString(undefined, { weekday: 'short' })} ${date.getDate()}`;
};
const timeText = (t: number) => `${dayText(t)}, ${clock(t)}`;
const tickText = (t: number, days: number) => (days <= 1 ? clock(t) : dayText(t));

/**
 * One provider's history over the dashboard: each window's used percentage over
 * the chosen days, its resets, the current period's even pace, and the figures
 * under the pointer.
 */
export function HistoryView({ provider, snapshot, rings, onClose, fetchImpl = globalThis.fetch, now = Date.now }: HistoryViewProps) {
  const orb = orbOf(snapshot, provider) ?? orbOf(snapshot, PROVIDER_KEYS[0])!;
  const row = orb.row;
  // The windows the orb shows or the source reports, the rings' first, in the rings' colours.
  const shown = ringIds(orb, rings);
  const reported = windowsOf(orb.entry);
  const ids = [...shown, ...reported.map((window) => window.id).filter((id) => !shown.includes(id))];
  const windows = ids.map((id, index) => ({
    id,
    label: wordingOf(row, reported.find((window) => window.id === id) ?? { id }).place.replace(/^the /, ''),
    color: index === 0 ? row.color : index === 1 ? row.secondaryColor ?? row.color : MORE_COLORS[(index - 2) % MORE_COLORS.length],
  }));
  const [days, setDays] = useState<number>(7);
  const [tab, setTab] = useState<HistoryTab>('windows');
  const [series, setSeries] = useState<Series[] | null>(null);
  const [failed, setFailed] = useState(false);
  const [pointer, setPointer] = useState<number | null>(null);
  const [box, setBox] = useState<ChartBox>({ from: now() - 7 * DAY_MS, to: now(), width: WIDTH, height: HEIGHT });

  useEffect(() => {
    let current = true;
    const to = now();
    setFailed(false);
    Promise.all(
      windows.map(async (window): Promise<Series> => {
        try {
          const answer = await fetchImpl(historyUrl(row.key, window.id, days));
          if (answer.ok) return { ...window, points: readPoints(await answer.json()), recorded: true };
        } catch {
          // counted as not recorded; no answer at all is told below
        }
        return { ...window, points: [], recorded: false };
      }),
    ).then((read) => {
      if (!current) return;
      if (!read.some((s) => s.recorded)) return setFailed(true);
      setBox({ from: to - days * DAY_MS, to, width: WIDTH, height: HEIGHT });
      setSeries(read);
    });
    return () => {
      current = false;
    };
  }, [provider, days]);

  // The dashboard redraws every second with a new onClose; the listener stays the same.
  const close = useRef(onClose);
  close.current = onClose;
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => event.key === 'Escape' && close.current();
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const onMove = (event: MouseEvent) => {
    const svg = event.currentTarget as SVGSVGElement;
    const rect = svg.getBoundingClientRect();
    if (rect.width <= 0) return;
    // The view box runs from -LEFT_MARGIN; the plot is the WIDTH after it.
    const x = ((event.clientX - rect.left) / rect.width) * (WIDTH + LEFT_MARGIN + RIGHT_MARGIN) - LEFT_MARGIN;
    const share = Math.max(0, Math.min(1, x / WIDTH));
    setPointer(box.from + share * (box.to - box.from));
  };

  const empty = series !== null && series.every((s) => s.points.length === 0);

  return (
    <div class="history-overlay" onClick={(e) => e.target === e.currentTarget && onClose()}>
      <div class={tab === 'cost' ? 'history-dialog cost-tab' : 'history-dialog'} role="dialog" aria-modal="true" aria-labelledby="history-title">
        <div class="history-header">
          <h2 id="history-title">{tab === 'cost' ? 'COST' : `${row.label} · HISTORY`}</h2>
          <HistoryTabs tab={tab} onTab={setTab} />
          <div class="history-days" role="group" aria-label="Days shown">
            {HISTORY_DAYS.map((choice) => (
              <button
                key={choice}
                type="button"
                class={choice === days ? 'history-day active' : 'history-day'}
                aria-pressed={choice === days}
                onClick={() => setDays(choice)}
              >
                {choice} {choice === 1 ? 'DAY' : 'DAYS'}
              </button>
            ))}
          </div>
          <button type="button" class="history-close" aria-label="Close" onClick={() => onClose()}>
            ×
          </button>
        </div>
        {tab === 'cost' && <CostView fetchImpl={fetchImpl} now={now} />}
        {failed && <p class="history-note">The usage server did not answer; is it running?</p>}
        {empty && <p class="history-note">Nothing recorded in these days yet.</p>}
        <svg
          class="history-chart"
          viewBox={`${-LEFT_MARGIN} -8 ${WIDTH + LEFT_MARGIN + RIGHT_MARGIN} ${HEIGHT + 28}`}
          onMouseMove={onMove}
          onMouseLeave={() => setPointer(null)}
        >
          {[0, 50, 100].map((pct) => (
            <g key={pct} class="history-grid">
              <line x1="0" x2={WIDTH} y1={yOf(box, pct)} y2={yOf(box, pct)} />
              <text x="-6" y={yOf(box, pct) + 3} text-anchor="end">
                {pct}%
              </text>
            </g>
          ))}
          {timeTicks(box, days).map((t) => (
            <g key={t} class="history-grid">
              <line x1={xOf(box, t)} x2={xOf(box, t)} y1="0" y2={HEIGHT} />
              <text x={xOf(box, t)} y={HEIGHT + 14} text-anchor="middle">
                {tickText(t, days)}
              </text>
            </g>
          ))}
          {series?.map((s) => (
            <g key={s.id} class="history-series" data-window={s.id} data-points={s.points.length}>
              {resetsBetween(s.points, box).map((t) => (
                <line key={t} class="history-reset" x1={xOf(box, t)} x2={xOf(box, t)} y1="0" y2={HEIGHT} stroke={s.color} />
              ))}
              {evenPace(s, orb, box)}
              <path class="history-used" d={stepPath(s.points, box)} stroke={s.color} />
            </g>
          ))}
          {pointer !== null && <line class="history-pointer" x1={xOf(box, pointer)} x2={xOf(box, pointer)} y1="0" y2={HEIGHT} />}
        </svg>
        <div class="history-readout">
          {pointer === null ? (
            <span class="history-hint">Point at the chart for the figures at that time</span>
          ) : (
            <>
              <span class="history-time">{timeText(pointer)}</span>
              {series?.map((s) => {
                const value = valueAt(s.points, pointer);
                return (
                  <span key={s.id} class="history-value" style={{ color: s.color }}>
                    {s.label}: {value === null ? 'no figures' : `${Math.round(value)} % used`}
                  </span>
                );
              })}
            </>
          )}
        </div>
        <div class="history-legend">
          {series?.map((s) => (
            <span key={s.id} style={{ color: s.color }}>
              ━ {s.label}
              {!s.recorded && ' (not recorded)'}
            </span>
          ))}
          <span class="history-legend-pace">┅ even pace</span>
          <span class="history-legend-reset">┆ reset</span>
        </div>
      </div>
    </div>
  );
}

function evenPace(series: Series, orb: Orb, box: ChartBox) {
  const pace = paceOf(orb.entry, series.id);
  const resetText = windowsOf(orb.entry).find((window) => window.id === series.id)?.resetsAt;
  const resetAt = resetText ? parseIsoInstant(resetText) : null;
  if (!pace || resetAt === null) return null;
  const line = evenPaceLine(pace.expected_pct, resetAt, box.to, box);
  return line && <line class="history-even-pace" {...line} stroke={series.color} />;
}
