import { useEffect, useState } from 'preact/hooks';
import { providerRow } from '../usage/providers';
import { USAGE_SERVER } from '../usage/server';
import {
  costDays,
  datesUpTo,
  formatTokens,
  formatUsd,
  measureOf,
  readCost,
  scaleTop,
  scanText,
  type CostAnswer,
  type CostDay,
} from './costChart';
import './CostView.css';

export const COST_DAYS = [7, 30] as const;
// The providers whose logs the server reads, in the stack's order from the bottom.
const STACKED = ['claude', 'codex'];
const WIDTH = 600;
const HEIGHT = 200;
const LEFT_MARGIN = 44;
const RIGHT_MARGIN = 8;
const SCANNING_POLL_MS = 2_000;
const POLL_MS = 60_000;

export const costUrl = (days: number) => `${USAGE_SERVER}/api/cost?days=${days}`;

type Fetch = (url: string) => Promise<{ ok: boolean; json(): Promise<unknown> }>;

export interface CostViewProps {
  fetchImpl?: Fetch;
  now?: () => number;
}

const colorOf = (provider: string) => providerRow(provider)?.color ?? '#888888';
const nameOf = (provider: string) => providerRow(provider)?.name ?? provider;
const dayText = (date: string) => {
  const [year, month, day] = date.split('-').map(Number);
  const local = new Date(year, month - 1, day, 12);
  return `${local.toLocaleDateString(undefined, { weekday: 'short' })} ${day}`;
};

/**
 * What the assistants' logs say was used, day by day, and what those tokens
 * would cost at list prices: a bar per day stacked by provider, the totals, and
 * the day's models under the pointer.
 */
export function CostView({ fetchImpl = globalThis.fetch, now = Date.now }: CostViewProps) {
  const [days, setDays] = useState<number>(7);
  const [answer, setAnswer] = useState<CostAnswer | null>(null);
  const [failed, setFailed] = useState(false);
  const [pointer, setPointer] = useState<number | null>(null);

  useEffect(() => {
    let current = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const read = async () => {
      let next = POLL_MS;
      try {
        const response = await fetchImpl(costUrl(days));
        if (!response.ok) throw new Error('cost refused');
        const read = readCost(await response.json());
        if (!read) throw new Error('cost unreadable');
        if (!current) return;
        setAnswer(read);
        setFailed(false);
        if (!read.scan.done) next = SCANNING_POLL_MS;
      } catch {
        if (current) setFailed(true);
      }
      if (current) timer = setTimeout(read, next);
    };
    read();
    return () => {
      current = false;
      clearTimeout(timer);
    };
  }, [days]);

  const bars = answer ? costDays(answer.rows, datesUpTo(now(), days), STACKED) : [];
  const measure = measureOf(bars);
  const valueOf = (part: { usd: number; tokens: number }) => (measure === 'usd' ? part.usd : part.tokens);
  // An empty chart still reads as a scale of tokens: 0, 500, 1.0 k.
  const floor = measure === 'tokens' ? 1000 : 0;
  const top = scaleTop(Math.max(floor, ...bars.map((day) => day.providers.reduce((sum, part) => sum + valueOf(part), 0))));
  const slot = WIDTH / Math.max(1, days);
  const yOf = (value: number) => HEIGHT - (value / top) * HEIGHT;
  const amount = (value: number) => (measure === 'usd' ? formatUsd(value) : formatTokens(value));
  const scanning = answer ? scanText(answer.scan) : null;
  const pointed = pointer !== null ? bars[pointer] : undefined;

  const onMove = (event: MouseEvent) => {
    const svg = event.currentTarget as SVGSVGElement;
    const rect = svg.getBoundingClientRect();
    if (rect.width <= 0) return;
    const x = ((event.clientX - rect.left) / rect.width) * (WIDTH + LEFT_MARGIN + RIGHT_MARGIN) - LEFT_MARGIN;
    setPointer(Math.max(0, Math.min(days - 1, Math.floor(x / slot))));
  };

  return (
    <div class="cost-view">
      <div class="cost-totals">
        {answer &&
          (['today', 'week', 'month'] as const).map((span) => (
            <span key={span} class="cost-total" data-span={span}>
              <span class="cost-total-label">{span === 'today' ? 'TODAY' : span === 'week' ? '7 DAYS' : '30 DAYS'}</span>
              {totalText(answer, span)}
            </span>
          ))}
      </div>
      {failed && <p class="history-note">The usage server did not answer; is it running?</p>}
      {scanning && (
        <p class="history-note cost-scan" role="status">
          {scanning}
        </p>
      )}
      {answer && answer.rows.length === 0 && !scanning && <p class="history-note">No use in the logs in these days.</p>}
      <svg
        class="cost-chart"
        viewBox={`${-LEFT_MARGIN} -8 ${WIDTH + LEFT_MARGIN + RIGHT_MARGIN} ${HEIGHT + 28}`}
        onMouseMove={onMove}
        onMouseLeave={() => setPointer(null)}
      >
        {[0, top / 2, top].map((value) => (
          <g key={value} class="history-grid">
            <line x1="0" x2={WIDTH} y1={yOf(value)} y2={yOf(value)} />
            <text x="-6" y={yOf(value) + 3} text-anchor="end">
              {measure === 'usd' ? formatUsd(value) : formatTokens(value).replace(' tokens', '')}
            </text>
          </g>
        ))}
        {bars.map((day, index) => (
          <g key={day.date} class={pointer === index ? 'cost-day pointed' : 'cost-day'} data-date={day.date}>
            {stack(day, valueOf).map(({ provider, from, to }) => (
              <rect
                key={provider}
                class="cost-bar"
                data-provider={provider}
                x={index * slot + slot * 0.15}
                width={slot * 0.7}
                y={yOf(to)}
                height={Math.max(0, yOf(from) - yOf(to))}
                fill={colorOf(provider)}
              />
            ))}
            {(days <= 7 || index % 5 === (days - 1) % 5) && (
              <text class="cost-tick" x={index * slot + slot / 2} y={HEIGHT + 14} text-anchor="middle">
                {dayText(day.date)}
              </text>
            )}
          </g>
        ))}
      </svg>
      <div class="history-readout cost-readout">
        {!pointed ? (
          <span class="history-hint">Point at a day for its models</span>
        ) : (
          <>
            <span class="history-time">
              {dayText(pointed.date)} · {amount(pointed.providers.reduce((sum, part) => sum + valueOf(part), 0))}
              {measure === 'usd' && ` · ${formatTokens(pointed.providers.reduce((sum, part) => sum + part.tokens, 0))}`}
            </span>
            {pointed.models.length === 0 && <span class="history-value">no use</span>}
            {pointed.models.map((part) => (
              <span key={`${part.provider}/${part.model}`} class="history-value cost-model" style={{ color: colorOf(part.provider) }}>
                {part.model}: {part.usd === null ? `${formatTokens(part.tokens)}, no price` : `${formatUsd(part.usd)} · ${formatTokens(part.tokens)}`}
              </span>
            ))}
          </>
        )}
      </div>
      <div class="history-legend cost-legend">
        {STACKED.map((provider) => (
          <span key={provider} style={{ color: colorOf(provider) }}>
            ■ {nameOf(provider)}
          </span>
        ))}
        <div class="history-days" role="group" aria-label="Days of cost shown">
          {COST_DAYS.map((choice) => (
            <button
              key={choice}
              type="button"
              class={choice === days ? 'history-day active' : 'history-day'}
              aria-pressed={choice === days}
              onClick={() => {
                setDays(choice);
                setPointer(null);
              }}
            >
              {choice} DAYS
            </button>
          ))}
        </div>
      </div>
      {answer && <p class="cost-footnote">{footnote(answer)}</p>}
    </div>
  );
}

function totalText(answer: CostAnswer, span: 'today' | 'week' | 'month'): string {
  const total = answer.totals[span];
  if (!total) return '—';
  const priced = total.tokens - total.unpriced_tokens;
  if (priced === 0 && total.tokens > 0) return formatTokens(total.tokens);
  return total.unpriced_tokens > 0 ? `${formatUsd(total.usd)} + ${formatTokens(total.unpriced_tokens)}` : formatUsd(total.usd);
}

function stack(day: CostDay, valueOf: (part: { usd: number; tokens: number }) => number) {
  let from = 0;
  return day.providers.map((part) => {
    const to = from + valueOf(part);
    const piece = { provider: part.provider, from, to };
    from = to;
    return piece;
  });
}

function footnote(answer: CostAnswer): string {
  const unpriced = answer.unpriced_models.length;
  const parts = [
    `What the tokens in the logs would cost at the list prices of ${answer.prices?.written ?? 'the price table'}, not what a subscription costs.`,
  ];
  if (unpriced > 0) parts.push(`${unpriced === 1 ? '1 model has' : `${unpriced} models have`} no price: ${answer.unpriced_models.join(', ')}.`);
  for (const problem of answer.prices?.problems ?? []) parts.push(problem);
  return parts.join(' ');
}

export type HistoryTab = 'windows' | 'cost';

/** The history dialog's two tabs: the provider's windows, and the cost of every provider. */
export function HistoryTabs({ tab, onTab }: { tab: HistoryTab; onTab: (tab: HistoryTab) => void }) {
  return (
    <div class="history-tabs" role="tablist" aria-label="History shown">
      {(['windows', 'cost'] as const).map((choice) => (
        <button
          key={choice}
          type="button"
          role="tab"
          class={choice === tab ? 'history-tab active' : 'history-tab'}
          aria-selected={choice === tab}
          onClick={() => onTab(choice)}
        >
          {choice === 'windows' ? 'WINDOWS' : 'COST'}
        </button>
      ))}
    </div>
  );
}
