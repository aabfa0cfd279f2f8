import { invoke } from './ipc';

/** Elements carrying this attribute move the window when pressed on themselves (not on their children). */
export const DRAG_REGION_ATTRIBUTE = 'data-drag-region';

const isDragRegion = (target: EventTarget | null): boolean =>
  typeof (target as Element | null)?.hasAttribute === 'function' && (target as Element).hasAttribute(DRAG_REGION_ATTRIBUTE);

/**
 * One listener for the whole document: a primary-button press on a drag
 * region starts the shell's window drag, the second press of a double-click
 * toggles maximize. Failed window operations are ignored. Returns the uninstall.
 */
export function installDragRegions(doc: Document): () => void {
  const onMouseDown = (event: MouseEvent) => {
    if (event.button !== 0 || !isDragRegion(event.target)) return;
    const command = event.detail === 2 ? 'window|toggle_maximize' : event.detail < 2 ? 'window|start_dragging' : null;
    if (command) invoke(command).catch(() => {});
  };
  doc.addEventListener('mousedown', onMouseDown);
  return () => doc.removeEventListener('mousedown', onMouseDown);
}
