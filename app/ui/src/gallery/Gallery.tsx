import { OrbGauge } from '../orb/OrbGauge';
import { hosted, looks } from './looks';

export type GalleryPage = 'dashboard' | 'widget' | 'hosted';

const noop = () => {};

export function Gallery({ page }: { page: GalleryPage }) {
  if (page === 'hosted') {
    return (
      <div class="gallery gallery-plate">
        <main class="spheres-grid">
          {hosted.map((props) => (
            <OrbGauge key={props.label} variant="dashboard" {...props} onPopOut={noop} />
          ))}
        </main>
      </div>
    );
  }
  const widget = page === 'widget';
  return (
    <div class={widget ? 'gallery gallery-desktop' : 'gallery gallery-plate'}>
      {looks.map(({ caption, props }) => (
        <figure class="gallery-cell" key={caption}>
          {widget ? (
            // A widget window is 240 x 300; the outline marks its edges.
            <div class="gallery-window">
              <div class="widget-container" style={{ width: '240px', height: '300px' }}>
                <OrbGauge {...props} variant="widget" />
              </div>
            </div>
          ) : (
            <OrbGauge variant="dashboard" {...props} onPopOut={noop} />
          )}
          <figcaption>{caption}</figcaption>
        </figure>
      ))}
    </div>
  );
}
