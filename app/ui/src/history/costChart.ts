// The /api/cost answer read into bars: one per local day, stacked by provider,
// in dollars where a price is known and in tokens where none is.

export interface CostRow {
  date: string;
  provider: string;
  account: string;
  model: string;
  input_tokens: number;
  output_tokens: number;
  cache_write_tokens: number;
  cache_read_tokens: number;
  usd: number | null;
}

export interface CostTotal {
  usd: number;
  tokens: number;
  unpriced_tokens: number;
}

export interface CostScan {
  done: boolean;
  progress: number;
  reading: string | null;
  providers: Record<string, { done: boolean; progress: number }>;
}

export interface CostAnswer {
  rows: CostRow[];
  totals: Record<'today' | 'week' | 'month', CostTotal>;
  unpriced_models: string[];
  scan: CostScan;
  prices: { written: string | null; override: string | null; problems: string[] };
}

export interface ModelPart {
  provider: string;
  model: string;
  usd: number | null;
  tokens: number;
}

export interface CostDay {
  date: string;
  /** Per provider, in the order given: dollars of the priced rows and tokens of all of them. */
  providers: { provider: string; usd: number; tokens: number }[];
  models: ModelPart[];
}

const tokensOf = (row: CostRow) => row.input_tokens + row.output_tokens + row.cache_write_tokens + row.cache_read_tokens;
const isNumber = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);

/** The answer, or null when it is not of the shape the server sends. */
export function readCost(value: unknown): CostAnswer | null {
  const answer = value as CostAnswer;
  if (!answer || !Array.isArray(answer.rows) || !answer.totals || !answer.scan) return null;
  const rows = answer.rows.filter(
    (row) =>
      row && typeof row.date === 'string' && typeof row.provider === 'string' && typeof row.model === 'string' &&
      [row.input_tokens, row.output_tokens, row.cache_write_tokens, row.cache_read_tokens].every(isNumber) &&
      (row.usd === null || isNumber(row.usd)),
  );
  return { ...answer, rows, unpriced_models: Array.isArray(answer.unpriced_models) ? answer.unpriced_models : [] };
}

/** The local date of an instant as the server writes it (YYYY-MM-DD). */
export function localDate(t: number): string {
  const date = new Date(t);
  const two = (n: number) => String(n).padStart(2, '0');
  return `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())}`;
}

/** The last `days` local dates up to the one of `now`, oldest first. */
export function datesUpTo(now: number, days: number): string[] {
  const today = new Date(now);
  return Array.from({ length: days }, (_, index) =>
    localDate(new Date(today.getFullYear(), today.getMonth(), today.getDate() - (days - 1 - index), 12).getTime()),
  );
}

/** One bar per date, every provider in each (zero where it used nothing), the models by cost then tokens. */
export function costDays(rows: CostRow[], dates: string[], providers: readonly string[]): CostDay[] {
  return dates.map((date) => {
    const models = new Map<string, ModelPart>();
    for (const row of rows) {
      if (row.date !== date) continue;
      const key = `${row.provider}\u0000${row.model}`;
      const part = models.get(key) ?? { provider: row.provider, model: row.model, usd: null, tokens: 0 };
      part.tokens += tokensOf(row);
      if (row.usd !== null) part.usd = (part.usd ?? 0) + row.usd;
      models.set(key, part);
    }
    const parts = [...models.values()].sort((a, b) => (b.usd ?? -1) - (a.usd ?? -1) || b.tokens - a.tokens);
    const known = [...providers, ...parts.map((part) => part.provider).filter((p) => !providers.includes(p))];
    return {
      date,
      providers: [...new Set(known)].map((provider) => {
        const own = parts.filter((part) => part.provider === provider);
        return { provider, usd: own.reduce((sum, part) => sum + (part.usd ?? 0), 0), tokens: own.reduce((sum, part) => sum + part.tokens, 0) };
      }),
      models: parts,
    };
  });
}

/** Dollars when anything shown has a price; tokens when nothing does. */
export const measureOf = (days: CostDay[]): 'usd' | 'tokens' =>
  days.some((day) => day.models.some((part) => part.usd !== null)) ? 'usd' : 'tokens';

export function formatUsd(usd: number): string {
  if (usd === 0) return '$0';
  if (usd < 0.01) return '<$0.01';
  return `$${usd.toLocaleString('en-US', { minimumFractionDigits: 2, maximumFractionDigits: 2 })}`;
}

export function formatTokens(tokens: number): string {
  if (tokens < 1000) return `${tokens} tokens`;
  const [value, unit] = tokens < 1e6 ? [tokens / 1e3, 'k'] : tokens < 1e9 ? [tokens / 1e6, 'M'] : [tokens / 1e9, 'G'];
  return `${value < 10 ? value.toFixed(1) : Math.round(value)} ${unit} tokens`;
}

/** A round top for the scale and its steps: 1, 2 or 5 times a power of ten. */
export function scaleTop(largest: number): number {
  if (!(largest > 0)) return 1;
  const power = 10 ** Math.floor(Math.log10(largest));
  return [1, 2, 5, 10].map((m) => m * power).find((top) => top >= largest) ?? 10 * power;
}

export const scanLabel: Record<string, string> = { claude: "Claude Code's", codex: "Codex's" };

/** "Reading Claude Code's logs: 40 %" while the first look at the logs (or a large one) runs. */
export function scanText(scan: CostScan): string | null {
  if (scan.done) return null;
  const reading = scan.reading;
  if (!reading) return 'Reading the logs…';
  const share = scan.providers?.[reading]?.progress ?? scan.progress;
  return `Reading ${scanLabel[reading] ?? `${reading}'s`} logs: ${Math.floor(share * 100)} %`;
}
