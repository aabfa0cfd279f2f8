import { startDragging } from '../shell/window-api';

export function WidgetApp() {
  return <div class="widget-container" onMouseDown={() => void startDragging().catch(() => {})} />;
}
