import { render } from 'preact';
import '../App.css';
import { installDragRegions } from '../shell/dragRegion';
import { DashboardApp } from './DashboardApp';

installDragRegions(document);
render(<DashboardApp />, document.getElementById('root')!);
