import { render } from 'preact';
import '../App.css';
import { DashboardApp } from './DashboardApp';

render(<DashboardApp />, document.getElementById('root')!);
