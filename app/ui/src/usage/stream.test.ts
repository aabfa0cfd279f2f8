import { cleanup, renderHook } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DEFAULT_SNAPSHOT, hasProviderEntries } from './snapshot';
import { FakeEventSource } from '../../test/fakeEventSource';
import { STREAM_URL, streamUrl } from './server';
import { connectUsageStream, forgetStreamKey, RECONNECT_DELAY_MS, SILENCE_LIMIT_MS, useUsageStream } from './stream';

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
    stop = connectUsageStream({ onSnapshot, onConnectedChange }, { EventSourceImpl: FakeEventSource });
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

  it('takes 90 s without a message as a lost connection: closed, offline, and connected again 3 s later', () => {
    latest().open();
    const first = latest();
    vi.advanceTimersByTime(SILENCE_LIMIT_MS - 1000);
    first.send(JSON.stringify(DEFAULT_SNAPSHOT)); // a message starts the 90 s again
    vi.advanceTimersByTime(SILENCE_LIMIT_MS - 1);
    expect(first.closed).toBe(false);
    expect(onConnectedChange).toHaveBeenLastCalledWith(true);

    vi.advanceTimersByTime(1);
    expect(first.closed).toBe(true);
    expect(onConnectedChange).toHaveBeenLastCalledWith(false);
    expect(error).toHaveBeenCalledWith('SSE connection error, retrying...', expect.any(Event));
    vi.advanceTimersByTime(RECONNECT_DELAY_MS);
    expect(FakeEventSource.instances).toHaveLength(2);
    expect(latest()).not.toBe(first);
  });

  it('takes a shorter silence limit set for tests', () => {
    stop();
    (globalThis as { gaugewellSilenceLimitMs?: number }).gaugewellSilenceLimitMs = 2000;
    try {
      stop = connectUsageStream({ onSnapshot, onConnectedChange }, { EventSourceImpl: FakeEventSource });
      latest().open();
      vi.advanceTimersByTime(2000);
      expect(latest().closed).toBe(true);
    } finally {
      delete (globalThis as { gaugewellSilenceLimitMs?: number }).gaugewellSilenceLimitMs;
    }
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

describe('quiet usage stream client with its own acceptance (the widget)', () => {
  it('writes no console line on any failure and takes a message that carries the one entry it needs', () => {
    vi.useFakeTimers();
    FakeEventSource.instances = [];
    const log = vi.spyOn(console, 'log').mockImplementation(() => {});
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const onSnapshot = vi.fn();
    const stop = connectUsageStream(
      { onSnapshot },
      { quiet: true, accept: (data) => hasProviderEntries(data, ['codex']), EventSourceImpl: FakeEventSource },
    );
    try {
      latest().open();
      for (const data of ['hello', 'null', '{"claude":{}}', '{"codex":null}']) latest().send(data);
      latest().fail();
      vi.advanceTimersByTime(RECONNECT_DELAY_MS);
      latest().send('{"codex":{"rate_limit_pct":5}}');

      expect(log).not.toHaveBeenCalled();
      expect(error).not.toHaveBeenCalled();
      expect(FakeEventSource.instances).toHaveLength(2);
      expect(onSnapshot.mock.calls).toEqual([[{ codex: { rate_limit_pct: 5 } }]]);
    } finally {
      stop();
      vi.useRealTimers();
      vi.restoreAllMocks();
    }
  });
});

describe('the refresh interval on the stream address', () => {
  it.each([
    [5, `${STREAM_URL}?refresh=5`],
    [1, `${STREAM_URL}?refresh=1`],
    [3600, `${STREAM_URL}?refresh=3600`],
    [0, STREAM_URL],
    [3601, STREAM_URL],
    [2.5, STREAM_URL],
    ['15', STREAM_URL],
    [null, STREAM_URL],
  ])('%s seconds: %s', (seconds, url) => {
    expect(streamUrl(seconds)).toBe(url);
  });

  it('a new address replaces the connection; the same address keeps it', () => {
    FakeEventSource.instances = [];
    const { rerender } = renderHook(({ url }: { url: string }) => useUsageStream({ url, EventSourceImpl: FakeEventSource, quiet: true }), {
      initialProps: { url: streamUrl(5) },
    });
    rerender({ url: streamUrl(5) });
    rerender({ url: streamUrl(30) });
    expect(FakeEventSource.instances.map((source) => [source.url, source.closed])).toEqual([
      [streamUrl(5), true],
      [streamUrl(30), false],
    ]);
    cleanup();
    expect(latest().closed).toBe(true);
  });
});

describe("the stream key the shell hands this run's documents", () => {
  afterEach(() => {
    cleanup();
    forgetStreamKey();
    vi.unstubAllGlobals();
  });

  /** A bridge that answers `usage_stream_key` with `reply`, and counts the questions. */
  const bridge = (reply: () => Promise<unknown>) => {
    const asked = vi.fn(reply);
    vi.stubGlobal('webkit', { messageHandlers: { quotasphere: { postMessage: (m: { cmd: string }) => (m.cmd === 'usage_stream_key' ? asked() : Promise.resolve({ ok: null })) } } });
    return asked;
  };
  const open = (url: string) => renderHook(() => useUsageStream({ url, EventSourceImpl: FakeEventSource, quiet: true }));

  it.each([
    ['a key', async () => ({ ok: 'a1b2' }), `${STREAM_URL}?refresh=5&key=a1b2`],
    ['none (a shell without one)', async () => ({ ok: null }), `${STREAM_URL}?refresh=5`],
    ['an error', async () => ({ error: 'unknown command' }), `${STREAM_URL}?refresh=5`],
    ['a rejection', () => Promise.reject(new Error('gone')), `${STREAM_URL}?refresh=5`],
  ])('the shell answers %s: the stream opens once, at %s', async (_name, reply, url) => {
    FakeEventSource.instances = [];
    const asked = bridge(reply);
    open(streamUrl(5));
    expect(FakeEventSource.instances).toEqual([]); // nothing before the answer
    await vi.waitFor(() => expect(FakeEventSource.instances.map((source) => source.url)).toEqual([url]));
    // Another stream of the same document asks no more.
    open(streamUrl(5));
    await vi.waitFor(() => expect(FakeEventSource.instances).toHaveLength(2));
    expect(FakeEventSource.instances[1].url).toBe(url);
    expect(asked).toHaveBeenCalledTimes(1);
  });

  it('without a bridge the stream opens at once, without a key', () => {
    FakeEventSource.instances = [];
    open(STREAM_URL);
    expect(FakeEventSource.instances.map((source) => source.url)).toEqual([STREAM_URL]);
  });
});
