// The local usage server, on its fixed loopback address: the stream and the
// liquid clip both come from it.
import contract from '@contract';
import { DEFAULT_SNAPSHOT, type UsageSnapshot } from './snapshot';

export const USAGE_SERVER = `http://${contract.server.address}:${contract.server.port}`;
export const STREAM_URL = `${USAGE_SERVER}/api/stream`;

/** The name our own usage server gives in every snapshot. */
export const OUR_SERVER_NAME = contract.server.name;

/**
 * Whether a snapshot comes from our own server. Anything listening on the port can
 * send figures; those of another server are still shown, but marked.
 */
export function fromOurServer(snapshot: { server?: { name?: unknown } }): boolean {
  return snapshot.server?.name === OUR_SERVER_NAME;
}

/** The mark on such figures, in the dashboard's badge area and under a widget's captions. */
export const UNVERIFIED_MARK = {
  text: 'UNVERIFIED SERVER',
  tooltip: "The figures come from a server that does not name itself as Quotasphere's",
};

/**
 * Whether the figures on screen carry the "unverified server" mark: a live stream
 * has sent figures, and their server does not name itself as ours.
 */
export function unverifiedFigures(snapshot: UsageSnapshot, connected: boolean): boolean {
  return connected && snapshot !== DEFAULT_SNAPSHOT && !fromOurServer(snapshot);
}

/**
 * The stream address that also hands the server the UI's refresh interval, in
 * whole seconds from 1 to 3600; any other value is left out, so the server
 * keeps its own pace.
 */
export function streamUrl(refreshSeconds: unknown): string {
  const valid = typeof refreshSeconds === 'number' && Number.isInteger(refreshSeconds) && refreshSeconds >= 1 && refreshSeconds <= 3600;
  return valid ? `${STREAM_URL}?refresh=${refreshSeconds}` : STREAM_URL;
}

/**
 * The stream address with the key the shell hands this run's documents, so the
 * server knows the stream for the application's own: only such a stream may set
 * the pace or take the slots kept for the application. Without a key (no shell,
 * or a shell that has none) the address is left as it is.
 */
export function withStreamKey(url: string, key: string | null): string {
  if (!key) return url;
  return `${url}${url.includes('?') ? '&' : '?'}key=${encodeURIComponent(key)}`;
}
