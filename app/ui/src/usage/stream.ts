import { useEffect, useState } from 'preact/hooks';
import { STREAM_URL } from './server';
import { DEFAULT_SNAPSHOT, isUsageSnapshot, type UsageSnapshot } from './snapshot';

export const RECONNECT_DELAY_MS = 3000;
/**
 * A server sends its snapshot at least every 30 s; this long without any message
 * means a hung server or a stalled network, taken as a lost connection. Tests may
 * shorten it with `globalThis.gaugewellSilenceLimitMs`.
 */
export const SILENCE_LIMIT_MS = 90_000;
const silenceLimit = () => {
  const configured = (globalThis as { gaugewellSilenceLimitMs?: unknown }).gaugewellSilenceLimitMs;
  return typeof configured === 'number' && configured > 0 ? configured : SILENCE_LIMIT_MS;
};

/** The part of the browser's EventSource that the client uses; tests pass a fake. */
export interface EventSourceLike {
  onopen: ((event: Event) => void) | null;
  onmessage: ((event: MessageEvent) => void) | null;
  onerror: ((event: Event) => void) | null;
  close(): void;
}
export type EventSourceConstructor = new (url: string) => EventSourceLike;

export interface UsageStreamHandlers {
  onSnapshot(snapshot: UsageSnapshot): void;
  onConnectedChange?(connected: boolean): void;
}

export interface UsageStreamOptions {
  /** Whether a parsed message may replace the snapshot; by default it must carry all three entries. */
  accept?: (data: unknown) => data is UsageSnapshot;
  /** No console lines at all: the widget keeps stream trouble to itself. */
  quiet?: boolean;
  EventSourceImpl?: EventSourceConstructor;
  url?: string;
}

/**
 * Keeps one connection to the usage stream open. A failed connection is closed
 * at once, so the browser's own retry (and any retry interval the server
 * announces) never applies; a new one follows after a fixed delay, without
 * limit or back-off. Returns the teardown.
 */
export function connectUsageStream(handlers: UsageStreamHandlers, options: UsageStreamOptions = {}): () => void {
  const { accept = isUsageSnapshot, quiet = false, EventSourceImpl = globalThis.EventSource, url = STREAM_URL } = options;
  const log = (...line: unknown[]) => {
    if (!quiet) console.log(...line);
  };
  const logError = (...line: unknown[]) => {
    if (!quiet) console.error(...line);
  };
  let source: EventSourceLike | null = null;
  let retryTimer: ReturnType<typeof setTimeout> | undefined;
  let silenceTimer: ReturnType<typeof setTimeout> | undefined;

  const connect = () => {
    retryTimer = undefined;
    const current = new EventSourceImpl(url);
    source = current;
    const lost = (event: Event) => {
      clearTimeout(silenceTimer);
      logError('SSE connection error, retrying...', event);
      handlers.onConnectedChange?.(false);
      current.close();
      source = null;
      retryTimer = setTimeout(connect, RECONNECT_DELAY_MS);
    };
    const heard = () => {
      clearTimeout(silenceTimer);
      silenceTimer = setTimeout(() => lost(new Event('timeout')), silenceLimit());
    };
    current.onopen = () => {
      heard();
      handlers.onConnectedChange?.(true);
      log('Connected to Gaugewell Stream');
    };
    current.onmessage = (event) => {
      heard();
      let data: unknown;
      try {
        data = JSON.parse(event.data);
      } catch (err) {
        logError('Error parsing event data', err);
        return;
      }
      if (!accept(data)) {
        logError('Error parsing event data', new TypeError('not an object with the provider entries this window draws'));
        return;
      }
      handlers.onSnapshot(data);
    };
    current.onerror = lost;
  };

  connect();
  return () => {
    clearTimeout(retryTimer);
    clearTimeout(silenceTimer);
    source?.close();
    source = null;
  };
}

/** The live snapshot and connection flag of one window, for the life of the component. */
export function useUsageStream(options?: UsageStreamOptions): { snapshot: UsageSnapshot; connected: boolean } {
  const [snapshot, setSnapshot] = useState<UsageSnapshot>(DEFAULT_SNAPSHOT);
  const [connected, setConnected] = useState(false);
  // A new address (the refresh interval changed) is a new connection; nothing else reconnects.
  useEffect(() => connectUsageStream({ onSnapshot: setSnapshot, onConnectedChange: setConnected }, options), [options?.url]);
  return { snapshot, connected };
}
