// The window API: window-shell operations over the IPC bridge. Every call is
// one `invoke`; failures reach the caller as rejections.
import { invoke } from './ipc';

export interface WebviewWindowOptions {
  url: string;
  width: number;
  height: number;
  x: number;
  y: number;
  decorations: boolean;
  transparent: boolean;
  alwaysOnTop: boolean;
  skipTaskbar: boolean;
  focus: boolean;
  center: boolean;
}

export type CreationEvent = 'created' | 'error';
type Listener = (payload: unknown) => void;

/** A window known by its label; without a label, the calling window. */
export class WindowHandle {
  constructor(readonly label?: string) {}

  show(): Promise<void> {
    return this.#call('window|show');
  }

  setFocus(): Promise<void> {
    return this.#call('window|set_focus');
  }

  close(): Promise<void> {
    return this.#call('window|close');
  }

  startDragging(): Promise<void> {
    return this.#call('window|start_dragging');
  }

  #call(cmd: string): Promise<void> {
    return invoke<void>(cmd, this.label === undefined ? {} : { label: this.label });
  }
}

/** A window being created: reports the outcome once, as 'created' or 'error'. */
export class WebviewWindow extends WindowHandle {
  #listeners = new Map<CreationEvent, Listener[]>();

  /** Subscribes to one outcome; returns a function that unsubscribes. */
  once(event: CreationEvent, listener: Listener): () => void {
    const listeners = this.#listeners.get(event) ?? [];
    listeners.push(listener);
    this.#listeners.set(event, listeners);
    return () => {
      const current = this.#listeners.get(event);
      if (current) this.#listeners.set(event, current.filter((l) => l !== listener));
    };
  }

  /** @internal */
  dispatch(event: CreationEvent, payload: unknown): void {
    const listeners = this.#listeners.get(event) ?? [];
    this.#listeners.clear();
    for (const listener of listeners) listener(payload);
  }
}

/**
 * Asks the shell for a new window. The reply always arrives after this returns
 * (the bridge answers asynchronously), so a subscription made right after the
 * call never misses the outcome.
 */
export function createWebviewWindow(label: string, options: WebviewWindowOptions): WebviewWindow {
  const handle = new WebviewWindow(label);
  invoke('webview|create_webview_window', { label, ...options }).then(
    () => handle.dispatch('created', null),
    (error: unknown) => handle.dispatch('error', error),
  );
  return handle;
}

/**
 * Opens the widget window `label` with these options, or closes it when it is open (the
 * dashboard only). Resolves with what it did; rejects with the shell's error, say a widget
 * that cannot be made.
 */
export function toggleWidget(label: string, options: WebviewWindowOptions): Promise<'opened' | 'closed'> {
  return invoke<'opened' | 'closed'>('toggle_widget', { label, ...options });
}

export async function getWindowByLabel(label: string): Promise<WindowHandle | null> {
  const labels = await invoke<string[]>('window|get_all_windows', {});
  return Array.isArray(labels) && labels.includes(label) ? new WindowHandle(label) : null;
}

export function getCurrentWindow(): WindowHandle {
  return new WindowHandle();
}

export function startDragging(): Promise<void> {
  return getCurrentWindow().startDragging();
}

/**
 * Asks the shell to make the calling window's document `height` pixels tall (the dashboard
 * only). Resolves with the height given: the shell keeps it between the dashboard's designed
 * height and the part of the screen the window may fill.
 */
export function setContentHeight(height: number): Promise<number> {
  return invoke<number>('set_content_height', { height });
}
