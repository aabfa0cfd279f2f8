import { cleanup, fireEvent, render, waitFor } from '@testing-library/preact';
import { afterEach, describe, expect, it } from 'vitest';
import { CostView } from './CostView';
import { HistoryView } from './HistoryView';
import { snapshot } from '../../test/snapshots';

const NOW = new Date(2027, 0, 4, 15, 0).getTime();
const row = (date: string, provider: string, model: string, input: number, usd: number | null) => ({
  date, provider, account: provider, model, input_tokens: input, output_tokens: 0, cache_write_tokens: 0, cache_read_tokens: 0, usd,
});
const done = { done: true, progress: 1, reading: null, providers: {} };
const answer = (scan: object = done) => ({
  rows: [
    row('2027-01-03', 'claude', 'claude-opus-4-5', 2000, 3),
    row('2027-01-04', 'claude', 'claude-sonnet-4-5', 1000, 1),
    row('2027-01-04', 'claude', 'claude-experimental-9', 10, null),
    row('2027-01-04', 'codex', 'gpt-5-codex', 3000, 0.5),
  ],
  totals: { today: { usd: 1.5, tokens: 4010, unpriced_tokens: 10 }, week: { usd: 4.5, tokens: 6010, unpriced_tokens: 10 }, month: { usd: 4.5, tokens: 6010, unpriced_tokens: 10 } },
  unpriced_models: ['claude-experimental-9'],
  scan,
  prices: { written: '2027-01-04', override: null, problems: [] },
});

function fakeFetch(answers: unknown[]) {
  const asked: string[] = [];
  const fetchImpl = async (url: string) => {
    asked.push(url);
    const next = answers.length > 1 ? answers.shift() : answers[0];
    return { ok: true, json: async () => next };
  };
  return { asked, fetchImpl };
}

const heights = (container: Element, date: string) =>
  Object.fromEntries([...container.querySelectorAll(`[data-date="${date}"] .cost-bar`)].map((bar) => [bar.getAttribute('data-provider'), Number(bar.getAttribute('height'))]));

afterEach(cleanup);

describe('CostView', () => {
  it('stacks each day by provider in dollars, with the totals, the unpriced model named and the models under the pointer', async () => {
    const { asked, fetchImpl } = fakeFetch([answer()]);
    const { container, getByText, getByRole } = render(<CostView fetchImpl={fetchImpl} now={() => NOW} />);
    await waitFor(() => expect(container.querySelectorAll('.cost-day')).toHaveLength(7));
    expect(asked).toEqual(['http://127.0.0.1:8000/api/cost?days=7']);
    // The scale tops at $5 over 200 units: $3 is 120, $1 (the unpriced model adds nothing) 40, $0.5 20.
    expect(heights(container, '2027-01-03')).toEqual({ claude: 120, codex: 0 });
    expect(heights(container, '2027-01-04')).toEqual({ claude: 40, codex: 20 });
    expect([...container.querySelectorAll('.cost-total')].map((el) => el.textContent)).toEqual([
      'TODAY$1.50 + 10 tokens', '7 DAYS$4.50 + 10 tokens', '30 DAYS$4.50 + 10 tokens',
    ]);
    expect(getByText(/1 model has no price: claude-experimental-9/).textContent).toMatch(/list prices of 2027-01-04, not what a subscription costs/);

    const svg = container.querySelector('svg.cost-chart')!;
    svg.getBoundingClientRect = () => ({ left: 0, width: 652, top: 0, height: 100, right: 652, bottom: 100, x: 0, y: 0, toJSON: () => ({}) });
    fireEvent.mouseMove(svg, { clientX: 640 }); // the last slot: today
    expect(container.querySelector('.cost-readout .history-time')?.textContent).toMatch(/\$1\.50 · 4\.0 k tokens$/);
    expect([...container.querySelectorAll('.cost-model')].map((el) => el.textContent)).toEqual([
      'claude-sonnet-4-5: $1.00 · 1.0 k tokens', 'gpt-5-codex: $0.50 · 3.0 k tokens', 'claude-experimental-9: 10 tokens, no price',
    ]);

    fireEvent.click(getByRole('button', { name: '30 DAYS' }));
    await waitFor(() => expect(container.querySelectorAll('.cost-day')).toHaveLength(30));
    expect(asked[1]).toBe('http://127.0.0.1:8000/api/cost?days=30');
  });

  it('shows the scan while it runs and asks again until it is done', async () => {
    const scanning = { done: false, progress: 0.35, reading: 'claude', providers: { claude: { done: false, progress: 0.4 }, codex: { done: false, progress: 0 } } };
    const { asked, fetchImpl } = fakeFetch([answer(scanning), answer()]);
    const { container } = render(<CostView fetchImpl={fetchImpl} now={() => NOW} />);
    await waitFor(() => expect(container.querySelector('.cost-scan')?.textContent).toBe("Reading Claude Code's logs: 40 %"));
    await waitFor(() => expect(container.querySelector('.cost-scan')).toBeNull(), { timeout: 4000 });
    expect(asked).toHaveLength(2);
  });

  it('counts in tokens when nothing shown has a price', async () => {
    const tokensOnly = { ...answer(), rows: [row('2027-01-04', 'claude', 'claude-experimental-9', 4000, null)] };
    const { container } = render(<CostView fetchImpl={fakeFetch([tokensOnly]).fetchImpl} now={() => NOW} />);
    await waitFor(() => expect(heights(container, '2027-01-04')).toEqual({ claude: 160, codex: 0 }));
    expect([...container.querySelectorAll('.history-grid text')].map((el) => el.textContent)).toEqual(['0', '2.5 k', '5.0 k']);
    cleanup();
    const empty = render(<CostView fetchImpl={fakeFetch([{ ...answer(), rows: [] }]).fetchImpl} now={() => NOW} />);
    await waitFor(() => expect(empty.getByText('No use in the logs in these days.')).toBeTruthy());
    expect([...empty.container.querySelectorAll('.history-grid text')].map((el) => el.textContent)).toEqual(['0', '500', '1.0 k']);
  });

  it('is the history dialog’s second tab', async () => {
    const fetchImpl = async (url: string) => ({ ok: true, json: async () => (url.includes('/api/cost') ? answer() : { points: [] }) });
    const { container, getByText } = render(<HistoryView provider="claude" snapshot={snapshot()} onClose={() => {}} fetchImpl={fetchImpl} now={() => NOW} />);
    expect(container.querySelector('.cost-view')).toBeNull();
    fireEvent.click(getByText('COST'));
    await waitFor(() => expect(container.querySelectorAll('.cost-day')).toHaveLength(7));
    expect(container.querySelector('.history-dialog')?.classList.contains('cost-tab')).toBe(true);
    expect(container.querySelector('#history-title')?.textContent).toBe('COST');
    fireEvent.click(getByText('WINDOWS'));
    expect(container.querySelector('.cost-view')).toBeNull();
  });
});
