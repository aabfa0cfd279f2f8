// The local usage server, on its fixed loopback address: the stream and the
// liquid clip both come from it.
export const USAGE_SERVER = 'http://127.0.0.1:8000';
export const STREAM_URL = `${USAGE_SERVER}/api/stream`;
