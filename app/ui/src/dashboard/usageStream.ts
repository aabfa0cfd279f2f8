import { useEffect, useState } from 'preact/hooks';
import { DEFAULT_SNAPSHOT, isUsageSnapshot, type UsageSnapshot } from './usageSnapshot';

export const STREAM_URL = 'http://127.0.0.1:8000/api/stream';
export const RECONNECT_DELAY_MS = 3000;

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
  onConnectedChange(connected: boolean): void;
}

/**
 * Keeps one connection to the usage stream open. A failed connection is closed
 * at once, so the browser's own retry (and any retry interval the server
 * announces) never applies; a new one follows after a fixed delay, without
 * limit or back-off. Returns the teardown.
 */
export function connectUsageStream(
  handlers: UsageStreamHandlers,
  EventSourceImpl: EventSourceConstructor = globalThis.EventSource,
  url: string = STREAM_URL,
): () => void {
  let source: EventSourceLike | null = null;
  let retryTimer: ReturnType<typeof setTimeout> | undefined;

  const connect = () => {
    retryTimer = undefined;
    const current = new EventSourceImpl(url);
    source = current;
    current.onopen = () => {
      handlers.onConnectedChange(true);
      console.log('Connected to Gaugewell Stream');
    };
    current.onmessage = (event) => {
      let data: unknown;
      try {
        data = JSON.parse(event.data);
      } catch (err) {
        console.error('Error parsing event data', err);
        return;
      }
      if (!isUsageSnapshot(data)) {
        console.error('Error parsing event data', new TypeError('not an object with claude, codex and antigravity entries'));
        return;
      }
      handlers.onSnapshot(data);
    };
    current.onerror = (event) => {
      console.error('SSE connection error, retrying...', event);
      handlers.onConnectedChange(false);
      current.close();
      source = null;
      retryTimer = setTimeout(connect, RECONNECT_DELAY_MS);
    };
  };

  connect();
  return () => {
    clearTimeout(retryTimer);
    source?.close();
    source = null;
  };
}

/** The dashboard's live snapshot and connection flag, for the life of the component. */
export function useUsageStream(EventSourceImpl?: EventSourceConstructor): { snapshot: UsageSnapshot; connected: boolean } {
  const [snapshot, setSnapshot] = useState<UsageSnapshot>(DEFAULT_SNAPSHOT);
  const [connected, setConnected] = useState(false);
  useEffect(
    () => connectUsageStream({ onSnapshot: setSnapshot, onConnectedChange: setConnected }, EventSourceImpl),
    [],
  );
  return { snapshot, connected };
}
