import { render } from 'preact';
import './widget-sheet.css';
import { followStoredTheme } from '../styles/theme';
import { WidgetApp } from './WidgetApp';

followStoredTheme();

render(<WidgetApp />, document.getElementById('widget-root')!);
