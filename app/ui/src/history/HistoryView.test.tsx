import { cleanup, fireEvent, render, waitFor } from '@testing-library/preact';
import { afterEach, describe, expect, it } from 'vitest';
import { HistoryView } from './HistoryView';
import { CLAUDE_PLANS, snapshot } from '../../test/snapshots';
import type { UsageSnapshot } from '../usage/snapshot';

const NOW = Date.UTC(2027, 0, 15, 8, 0, 0);
const HOUR = 3_600_000;
const iso = (hoursAgo: number) => new Date(NOW - hoursAgo * HOUR).toISOString();

// The server's answers: three points of the 5-hour window across a reset, two of the weekly one.
const answers: Record<string, unknown> = {
  primary: {
    points: [
      { t: iso(6), used_pct: 55, resets_at: iso(3) },
      { t: iso(2), used_pct: 10, resets_at: iso(-2) },
      { t: iso(1), used_pct: 30, resets_at: iso(-2) },
    ],
  },
  secondary: { points: [{ t: iso(30), used_pct: 12, resets_at: iso(-90) }, { t: iso(2), used_pct: 19, resets_at: iso(-90) }] },
};

function fakeFetch(status = 200) {
  const asked: string[] = [];
  const fetchImpl = async (url: string) => {
    asked.push(url);
    const window = new URL(url).searchParams.get('window')!;
    return { ok: status === 200, json: async () => answers[window] };
  };
  return { asked, fetchImpl };
}

const figures = snapshot({
  claude: { rate_limit_pct: 30, resetsAt: iso(-2), pace: { primary: { expected_pct: 60, delta_pct: -30, stage: 'far_behind', runs_out_at: null, lasts_to_reset: true }, secondary: null } },
});

afterEach(cleanup);

describe('HistoryView', () => {
  it('draws each window of the provider from the history answers, with resets, even pace and the figures under the pointer', async () => {
    const { asked, fetchImpl } = fakeFetch();
    const { container, getByText } = render(<HistoryView provider="claude" snapshot={figures} onClose={() => {}} fetchImpl={fetchImpl} now={() => NOW} />);
    await waitFor(() => expect(container.querySelectorAll('.history-series')).toHaveLength(2));
    expect(asked).toEqual([
      'http://127.0.0.1:8000/api/history?provider=claude&window=primary&days=7',
      'http://127.0.0.1:8000/api/history?provider=claude&window=secondary&days=7',
    ]);
    const series = [...container.querySelectorAll('.history-series')].map((g) => ({
      window: g.getAttribute('data-window'),
      points: g.getAttribute('data-points'),
      resets: g.querySelectorAll('.history-reset').length,
      pace: g.querySelectorAll('.history-even-pace').length,
    }));
    expect(series).toEqual([
      { window: 'primary', points: '3', resets: 1, pace: 1 },
      { window: 'secondary', points: '2', resets: 0, pace: 0 },
    ]);
    expect(getByText('━ 5-hour window')).toBeTruthy();

    // The pointer at the right edge (now): the last figures of both windows.
    const svg = container.querySelector('svg.history-chart')!;
    svg.getBoundingClientRect = () => ({ left: 0, width: 700, top: 0, height: 100, right: 700, bottom: 100, x: 0, y: 0, toJSON: () => ({}) });
    fireEvent.mouseMove(svg, { clientX: 700 });
    const values = [...container.querySelectorAll('.history-value')].map((el) => el.textContent);
    expect(values).toEqual(['5-hour window: 30 % used', 'weekly window: 19 % used']);
    expect(container.querySelector('.history-time')?.textContent).not.toBe('');
  });

  it('asks again for the days chosen, and says when the server does not answer', async () => {
    const { asked, fetchImpl } = fakeFetch();
    const { container, getByText } = render(<HistoryView provider="codex" snapshot={figures} onClose={() => {}} fetchImpl={fetchImpl} now={() => NOW} />);
    await waitFor(() => expect(asked).toHaveLength(1));
    fireEvent.click(getByText('30 DAYS'));
    await waitFor(() => expect(asked).toEqual([expect.stringContaining('days=7'), 'http://127.0.0.1:8000/api/history?provider=codex&window=primary&days=30']));
    expect(container.querySelector('.history-day.active')?.textContent).toBe('30 DAYS');
    cleanup();

    const refused = fakeFetch(400);
    const view = render(<HistoryView provider="codex" snapshot={figures} onClose={() => {}} fetchImpl={refused.fetchImpl} now={() => NOW} />);
    await waitFor(() => expect(view.container.querySelector('.history-note')?.textContent).toMatch(/did not answer/));
  });

  it("asks for the recorded windows the rings show, the main ring's first, and those the source reports", async () => {
    const weekly = snapshot({ codex: { rate_limit_pct_secondary: 10, resetsAt_secondary: iso(-50) } });
    const cases: [string, UsageSnapshot, Record<string, unknown>, string[]][] = [
      // Antigravity's main ring is its Gemini pool, the `secondary` window.
      ['antigravity', snapshot(), {}, ['secondary', 'primary']],
      ['codex', snapshot(), {}, ['primary']],
      // Codex shows one ring; a weekly window its source reports is drawn too.
      ['codex', weekly, {}, ['primary', 'secondary']],
      ['codex', weekly, { codex: ['secondary', 'primary'] }, ['secondary', 'primary']],
    ];
    for (const [provider, figures, rings, windows] of cases) {
      const { asked, fetchImpl } = fakeFetch();
      render(<HistoryView provider={provider} snapshot={figures} rings={rings} onClose={() => {}} fetchImpl={fetchImpl} now={() => NOW} />);
      await waitFor(() => expect(asked.map((url) => new URL(url).searchParams.get('window'))).toEqual(windows));
      cleanup();
    }
  });

  it("lists a model's weekly window, drawn where the server records it and marked where it does not", async () => {
    const plan = snapshot({ claude: CLAUDE_PLANS.noFiveHour });
    const fable = { points: [{ t: iso(5), used_pct: 70, resets_at: iso(-25) }] };
    for (const [recorded, legend] of [
      [{ secondary: answers.secondary, weekly_claude_fable_1: fable }, ['━ weekly window', '━ Weekly Fable window', '━ Extra usage window (not recorded)']],
      [{ secondary: answers.secondary }, ['━ weekly window', '━ Weekly Fable window (not recorded)', '━ Extra usage window (not recorded)']],
    ] as const) {
      const asked: string[] = [];
      const fetchImpl = async (url: string) => {
        const window = new URL(url).searchParams.get('window')!;
        asked.push(window);
        // An older server refuses a window it does not record.
        return window in recorded ? { ok: true, json: async () => recorded[window as keyof typeof recorded] } : { ok: false, json: async () => ({}) };
      };
      const { container } = render(<HistoryView provider="claude" snapshot={plan} onClose={() => {}} fetchImpl={fetchImpl} now={() => NOW} />);
      await waitFor(() => expect(container.querySelectorAll('.history-series')).toHaveLength(3));
      expect(asked).toEqual(['secondary', 'weekly_claude_fable_1', 'extra_usage']);
      expect([...container.querySelectorAll('.history-legend > span')].slice(0, 3).map((span) => span.textContent)).toEqual(legend);
      expect(container.querySelector('.history-note')).toBeNull();
      cleanup();
    }
  });

  it('closes from its button, Escape and a click beside the dialog, not from one inside', () => {
    let closed = 0;
    const { container, getByLabelText } = render(<HistoryView provider="codex" snapshot={figures} onClose={() => closed++} fetchImpl={fakeFetch().fetchImpl} now={() => NOW} />);
    fireEvent.click(container.querySelector('.history-dialog')!);
    expect(closed).toBe(0);
    fireEvent.click(getByLabelText('Close'));
    fireEvent.click(container.querySelector('.history-overlay')!);
    fireEvent.keyDown(window, { key: 'Escape' });
    fireEvent.keyDown(window, { key: 'Enter' });
    expect(closed).toBe(3);
  });
});
