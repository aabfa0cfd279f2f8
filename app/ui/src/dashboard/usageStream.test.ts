import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DEFAULT_SNAPSHOT } from './usageSnapshot';
import { FakeEventSource } from './fakeEventSource';
import { connectUsageStream, STREAM_URL } from './usageStream';

const latest = () => FakeEventSource.latest();

describe('usage stream client', () => {
  let onSnapshot: ReturnType<typeof vi.fn>;
  let onConnectedChange: ReturnType<typeof vi.fn>;
  let log: ReturnType<typeof vi.spyOn>;
  let error: ReturnType<typeof vi.spyOn>;
  let stop: () => void;

  beforeEach(() => {
    vi.useFakeTimers();
    FakeEventSource.instances = [];
    onSnapshot = vi.fn();
    onConnectedChange = vi.fn();
    log = vi.spyOn(console, 'log').mockImplementation(() => {});
    error = vi.spyOn(console, 'error').mockImplementation(() => {});
    stop = connectUsageStream({ onSnapshot, onConnectedChange }, FakeEventSource);
  });
  afterEach(() => {
    stop();
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it('connects at once and is connected only when the stream opens', () => {
    expect(FakeEventSource.instances).toHaveLength(1);
    expect(latest().url).toBe(STREAM_URL);
    latest().send(JSON.stringify(DEFAULT_SNAPSHOT));
    expect(onConnectedChange).not.toHaveBeenCalled();

    latest().open();
    expect(onConnectedChange).toHaveBeenLastCalledWith(true);
    expect(log).toHaveBeenCalledWith('Connected to Gaugewell Stream');
  });

  it('hands each message over whole, as parsed', () => {
    const snapshot = {
      claude: { rate_limit_pct: 12, resetsAt: '' },
      codex: { rate_limit_pct: 1, resetsAt: '', extra: [1, 2] },
      antigravity: { rate_limit_pct: 3, resetsAt: '' },
      unknown_field: true,
    };
    latest().send(JSON.stringify(snapshot));
    expect(onSnapshot).toHaveBeenCalledTimes(1);
    expect(onSnapshot).toHaveBeenCalledWith(snapshot);
  });

  it.each([
    ['not JSON', 'hello', SyntaxError],
    ['an empty message', '', SyntaxError],
    ['JSON null', 'null', TypeError],
    ['a JSON number', '42', TypeError],
    ['a JSON array', '[]', TypeError],
    ['an object without antigravity', '{"claude":{},"codex":{}}', TypeError],
    ['a provider entry that is null', '{"claude":{},"codex":null,"antigravity":{}}', TypeError],
    ['a provider entry that is a string', '{"claude":{},"codex":"x","antigravity":{}}', TypeError],
  ])('skips %s with an error line and keeps the connection state', (_case, data, errorType) => {
    latest().open();
    onConnectedChange.mockClear();
    latest().send(data);
    expect(onSnapshot).not.toHaveBeenCalled();
    expect(error).toHaveBeenCalledWith('Error parsing event data', expect.any(errorType));
    expect(onConnectedChange).not.toHaveBeenCalled();
    expect(latest().closed).toBe(false);
  });

  it('on error closes the connection and opens a new one exactly 3000 ms later, every time', () => {
    for (let attempt = 1; attempt <= 3; attempt++) {
      const failed = latest();
      const event = failed.fail();
      expect(error).toHaveBeenLastCalledWith('SSE connection error, retrying...', event);
      expect(onConnectedChange).toHaveBeenLastCalledWith(false);
      expect(failed.closed).toBe(true);

      vi.advanceTimersByTime(2999);
      expect(FakeEventSource.instances).toHaveLength(attempt);
      vi.advanceTimersByTime(1);
      expect(FakeEventSource.instances).toHaveLength(attempt + 1);
    }
    expect(onConnectedChange).not.toHaveBeenCalledWith(true);
    latest().open();
    expect(onConnectedChange).toHaveBeenLastCalledWith(true);
  });

  it('teardown closes the open connection', () => {
    stop();
    expect(latest().closed).toBe(true);
  });

  it('teardown while waiting to reconnect cancels the reconnection', () => {
    latest().fail();
    stop();
    vi.advanceTimersByTime(10_000);
    expect(FakeEventSource.instances).toHaveLength(1);
  });
});
