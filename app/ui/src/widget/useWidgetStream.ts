import { useEffect, useState } from 'preact/hooks';

export const STREAM_URL = 'http://127.0.0.1:8000/api/stream';
const RETRY_MS = 3000;

/**
 * The widget's own connection to the usage stream. Silent by design: no
 * logging, no connection state; after a failure the last snapshot stays.
 * `accept` decides whether a parsed message can replace the snapshot.
 */
export function useWidgetStream<T>(initial: () => T, accept: (data: unknown) => data is T): T {
  const [snapshot, setSnapshot] = useState<T>(initial);

  useEffect(() => {
    let source: EventSource | null = null;
    let retry: ReturnType<typeof setTimeout> | undefined;

    const connect = () => {
      const current = new EventSource(STREAM_URL);
      source = current;
      current.onmessage = (event: MessageEvent<string>) => {
        let data: unknown;
        try {
          data = JSON.parse(event.data);
        } catch {
          return;
        }
        if (accept(data)) setSnapshot(data);
      };
      // Reconnect on our own schedule instead of the client's.
      current.onerror = () => {
        current.close();
        source = null;
        retry = setTimeout(connect, RETRY_MS);
      };
    };

    connect();
    return () => {
      clearTimeout(retry);
      source?.close();
    };
  }, []);

  return snapshot;
}
