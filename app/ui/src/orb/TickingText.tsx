import { useLayoutEffect, useRef } from 'preact/hooks';
import type { JSX } from 'preact';

type SpanProps = Omit<JSX.HTMLAttributes<HTMLSpanElement>, 'children' | 'ref'>;

/**
 * A span whose text changes every second (a countdown), given a new text node each time
 * rather than edited in place as the renderer would. WebKitGTK answers an in-place edit
 * of a text node by running its display link for some twenty frames: at rest, with one
 * change a second, the application woke 24 times a second for it. A replaced node costs
 * only the repaint.
 */
export function TickingText({ text, ...props }: SpanProps & { text: string }) {
  const span = useRef<HTMLSpanElement>(null);
  useLayoutEffect(() => {
    if (span.current && span.current.textContent !== text) span.current.textContent = text;
  }, [text]);
  return <span ref={span} {...props} />;
}
