import { render } from 'preact';
import './widget-sheet.css';
import { WidgetApp } from './WidgetApp';

render(<WidgetApp />, document.getElementById('widget-root')!);
