import { render } from 'preact';
import '../App.css';
import { pageAttention } from '../attention/pageAttention';
import { installDragRegions } from '../shell/dragRegion';
import { loadWebFont } from '../styles/webFont';
import { DashboardApp } from './DashboardApp';

installDragRegions(document);
// Before the first picture: the style sheets read the motion state from the root.
pageAttention();
render(<DashboardApp />, document.getElementById('root')!);
loadWebFont(document);
