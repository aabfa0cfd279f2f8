// The local usage server, on its fixed loopback address: the stream and the
// liquid clip both come from it.
export const USAGE_SERVER = 'http://127.0.0.1:8000';
export const STREAM_URL = `${USAGE_SERVER}/api/stream`;

/**
 * The stream address that also hands the server the UI's refresh interval, in
 * whole seconds from 1 to 3600; any other value is left out, so the server
 * keeps its own pace.
 */
export function streamUrl(refreshSeconds: unknown): string {
  const valid = typeof refreshSeconds === 'number' && Number.isInteger(refreshSeconds) && refreshSeconds >= 1 && refreshSeconds <= 3600;
  return valid ? `${STREAM_URL}?refresh=${refreshSeconds}` : STREAM_URL;
}
