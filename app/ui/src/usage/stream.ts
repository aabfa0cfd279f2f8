import { useEffect, useState } from 'preact/hooks';
import { invoke } from '../shell/ipc';
import { STREAM_URL, withStreamKey } from './server';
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

// This run's stream key from the shell: undefined until it answers, null when there is none.
// It never changes while the document lives, so it is asked for once.
let streamKey: string | null | undefined;
let askingForKey: Promise<string | null> | undefined;

function askForStreamKey(): Promise<string | null> {
  askingForKey ??= invoke<unknown>('usage_stream_key').then(
    (key) => (streamKey = typeof key === 'string' && key !== '' ? key : null),
    () => (streamKey = null),
  );
  return askingForKey;
}

/** The key as far as known now; without a bridge (a browser, the tests) there is none to wait for. */
function knownStreamKey(): string | null | undefined {
  if (streamKey === undefined && !window.webkit?.messageHandlers?.quotasphere) return null;
  return streamKey;
}

/** Forgets the key, so the next stream asks the shell again (for tests). */
export function forgetStreamKey(): void {
  streamKey = askingForKey = undefined;
}

/**
 * The live snapshot and connection flag of one window, for the life of the
 * component. The stream opens once the shell has told the key (a moment).
 */
export function useUsageStream(options?: UsageStreamOptions): { snapshot: UsageSnapshot; connected: boolean } {
  const [snapshot, setSnapshot] = useState<UsageSnapshot>(DEFAULT_SNAPSHOT);
  const [connected, setConnected] = useState(false);
  const [key, setKey] = useState(knownStreamKey);
  useEffect(() => {
    if (key === undefined) void askForStreamKey().then(setKey);
  }, []);
  // A new address (the refresh interval changed) is a new connection; nothing else reconnects.
  const url = options?.url ?? STREAM_URL;
  useEffect(() => {
    if (key === undefined) return;
    return connectUsageStream({ onSnapshot: setSnapshot, onConnectedChange: setConnected }, { ...options, url: withStreamKey(url, key) });
  }, [url, key]);
  return { snapshot, connected };
}
