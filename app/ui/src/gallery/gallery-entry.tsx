import { render } from 'preact';
import { Gallery, type GalleryPage } from './Gallery';
import './gallery.css';

// ?page=widget loads the widget sheet, anything else the dashboard sheet, one per page as
// in the real documents. ?page=hosted shows the dashboard's own orb grid.
const requested = new URLSearchParams(location.search).get('page');
const page: GalleryPage = requested === 'widget' || requested === 'hosted' ? requested : 'dashboard';

// Separate import() calls: the bundler attaches each sheet to its own call.
async function loadSheet() {
  if (page === 'widget') {
    await import('../widget/widget-sheet.css');
  } else {
    await import('../App.css');
  }
}

void loadSheet().then(() => render(<Gallery page={page} />, document.getElementById('gallery-root')!));
