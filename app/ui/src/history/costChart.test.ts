import { describe, expect, it } from 'vitest';
import { costDays, datesUpTo, formatTokens, formatUsd, measureOf, readCost, scaleTop, scanText, type CostRow } from './costChart';

const row = (date: string, provider: string, model: string, tokens: number, usd: number | null): CostRow => ({
  date, provider, account: provider, model, input_tokens: tokens, output_tokens: 0, cache_write_tokens: 0, cache_read_tokens: 0, usd,
});

describe('the cost chart', () => {
  it('makes one bar per date with every provider, the models by cost, and dollars only where a price is known', () => {
    const rows = [
      row('2027-01-03', 'codex', 'gpt-5-codex', 400, 0.5),
      row('2027-01-04', 'claude', 'claude-sonnet-4-5', 1000, 1.25),
      row('2027-01-04', 'claude', 'claude-experimental-9', 70, null),
      row('2027-01-04', 'claude', 'claude-haiku-4-5', 30, 2),
    ];
    const days = costDays(rows, ['2027-01-02', '2027-01-03', '2027-01-04'], ['claude', 'codex']);
    expect(days.map((day) => day.providers)).toEqual([
      [{ provider: 'claude', usd: 0, tokens: 0 }, { provider: 'codex', usd: 0, tokens: 0 }],
      [{ provider: 'claude', usd: 0, tokens: 0 }, { provider: 'codex', usd: 0.5, tokens: 400 }],
      [{ provider: 'claude', usd: 3.25, tokens: 1100 }, { provider: 'codex', usd: 0, tokens: 0 }],
    ]);
    expect(days[2].models.map((part) => [part.model, part.usd])).toEqual([
      ['claude-haiku-4-5', 2], ['claude-sonnet-4-5', 1.25], ['claude-experimental-9', null],
    ]);
    expect(measureOf(days)).toBe('usd');
    expect(measureOf(costDays([rows[2]], ['2027-01-04'], ['claude']))).toBe('tokens');
  });

  it('counts the dates back across a month and reads only rows of the right shape', () => {
    expect(datesUpTo(new Date(2027, 2, 2, 9).getTime(), 4)).toEqual(['2027-02-27', '2027-02-28', '2027-03-01', '2027-03-02']);
    const answer = readCost({ rows: [row('2027-01-04', 'claude', 'm', 5, null), { date: '2027-01-04', model: 'x' }], totals: {}, scan: { done: true } });
    expect(answer?.rows).toHaveLength(1);
    expect(readCost({ rows: 'nothing' })).toBeNull();
  });

  it('words the amounts, the scale and the scan', () => {
    const cases: [string, string][] = [
      [formatUsd(0), '$0'], [formatUsd(0.004), '<$0.01'], [formatUsd(1234.5), '$1,234.50'],
      [formatTokens(999), '999 tokens'], [formatTokens(1500), '1.5 k tokens'], [formatTokens(25_000_000), '25 M tokens'],
      [formatTokens(3.2e9), '3.2 G tokens'],
    ];
    for (const [text, expected] of cases) expect(text).toBe(expected);
    expect([0, 0.7, 3, 40, 4100].map(scaleTop)).toEqual([1, 1, 5, 50, 5000]);
    const scan = { done: false, progress: 0.3, reading: 'claude', providers: { claude: { done: false, progress: 0.4 } } };
    expect(scanText(scan)).toBe("Reading Claude Code's logs: 40 %");
    expect(scanText({ ...scan, reading: 'codex', providers: {} })).toBe("Reading Codex's logs: 30 %");
    expect(scanText({ ...scan, reading: null })).toBe('Reading the logs…');
    expect(scanText({ ...scan, done: true })).toBeNull();
  });
});
