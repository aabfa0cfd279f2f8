// The window API: window-shell operations over the IPC bridge.
import { invoke } from './ipc';

export function startDragging(): Promise<void> {
  return invoke('window|start_dragging');
}
