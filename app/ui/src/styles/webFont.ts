export const INTER_STYLESHEET = 'https://fonts.googleapis.com/css2?family=Inter:wght@400;500;600;700;800&display=swap';

/**
 * Asks for a web font's style sheet without holding up the first picture. A style sheet in
 * the document's head is waited for before anything is drawn: where the network is slow, or
 * its names never resolve (a captive portal, a dropped VPN), the orbs stayed blank for seconds.
 * A sheet for another medium holds nothing up; it is switched to the screen once it has come,
 * and until then the text shows in the system font, as it does offline.
 */
export function loadWebFont(document: Document, href = INTER_STYLESHEET): HTMLLinkElement {
  const link = document.createElement('link');
  link.rel = 'stylesheet';
  link.href = href;
  link.media = 'print';
  link.addEventListener('load', () => (link.media = 'all'), { once: true });
  document.head.append(link);
  return link;
}
