import { describe, expect, it } from 'vitest';
import { loadWebFont } from './webFont';

describe('loadWebFont', () => {
  it('asks for the sheet for another medium, so nothing waits for it, and applies it to the screen once it has come', () => {
    const link = loadWebFont(document, 'https://fonts.example/css');
    expect(document.head.contains(link)).toBe(true);
    expect([link.rel, link.href, link.media]).toEqual(['stylesheet', 'https://fonts.example/css', 'print']);
    link.dispatchEvent(new Event('load'));
    expect(link.media).toBe('all');
    link.remove();
  });
});
