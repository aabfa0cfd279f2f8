// The local usage server, on its fixed loopback address: the stream and the
// liquid clip both come from it.
export const USAGE_SERVER = 'http://127.0.0.1:8000';
export const STREAM_URL = `${USAGE_SERVER}/api/stream`;

/** The name our own usage server gives in every snapshot. */
export const OUR_SERVER_NAME = 'quotasphere-usage-server';

/**
 * Whether a snapshot comes from our own server. Anything listening on the port can
 * send figures; those of another server are still shown, but marked.
 */
export function fromOurServer(snapshot: { server?: { name?: unknown } }): boolean {
  return snapshot.server?.name === OUR_SERVER_NAME;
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
