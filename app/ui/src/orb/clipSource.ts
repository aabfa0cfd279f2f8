// The liquid's clip, fetched whole once per document and played from memory. Played from the
// usage server, a clip is a download its media player buffers, and WebKitGTK 2.50 pauses a
// clip it is buffering from its own message handler while the video sink waits for that very
// thread to draw: the web process froze for good, most often in a widget's first second. From
// a blob nothing is buffered.
import { USAGE_SERVER } from '../usage/server';

export const LIQUID_VIDEO_URL = `${USAGE_SERVER}/liquid-loop.mp4?v=3`;

let source: Promise<string> | null = null;

/** The clip's address in this document. A fetch that failed is made afresh at the next ask. */
export function liquidClipSource(): Promise<string> {
  if (source) return source;
  const fetched = fetch(LIQUID_VIDEO_URL)
    .then((response) => {
      if (!response.ok) throw new Error(`the clip answered ${response.status}`);
      return response.blob();
    })
    .then((blob) => URL.createObjectURL(blob));
  source = fetched;
  fetched.catch(() => {
    if (source === fetched) source = null;
  });
  return fetched;
}
