import { render } from 'preact';
import './widget-sheet.css';
import { pageAttention } from '../attention/pageAttention';
import { followStoredTheme } from '../styles/theme';
import { WidgetApp } from './WidgetApp';

followStoredTheme();
// Before the first picture: the style sheets read the motion state from the root.
pageAttention();

render(<WidgetApp />, document.getElementById('widget-root')!);
