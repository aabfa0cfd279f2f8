import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { applyTheme, followStoredTheme, paletteFor } from './theme';

/** The desktop's colour-scheme preference, changeable while a document listens. */
function fakeDesktop(prefersLight: boolean) {
  const listeners = new Set<() => void>();
  const query = {
    matches: prefersLight,
    addEventListener: (_type: string, listener: () => void) => listeners.add(listener),
    removeEventListener: (_type: string, listener: () => void) => listeners.delete(listener),
  };
  vi.stubGlobal('matchMedia', (text: string) => {
    expect(text).toBe('(prefers-color-scheme: light)');
    return query;
  });
  return {
    listeners,
    switchTo(light: boolean) {
      query.matches = light;
      listeners.forEach((listener) => listener());
    },
  };
}

const shown = () => document.documentElement.dataset.theme;

beforeEach(() => localStorage.clear());
afterEach(() => {
  vi.unstubAllGlobals();
  delete document.documentElement.dataset.theme;
});

describe('paletteFor', () => {
  it.each([
    ['dark', false, 'dark'],
    ['dark', true, 'dark'],
    ['light', false, 'light'],
    ['auto', false, 'dark'],
    ['auto', true, 'light'],
    ['blue', true, 'dark'],
    [null, true, 'dark'],
  ])('%s with the desktop preferring light %s: %s', (choice, prefersLight, palette) => {
    expect(paletteFor(choice, prefersLight)).toBe(palette);
  });
});

describe('applyTheme', () => {
  it('follows the desktop while "auto", and stops following on teardown', () => {
    const desktop = fakeDesktop(false);
    const stop = applyTheme('auto');
    expect(shown()).toBe('dark');
    desktop.switchTo(true);
    expect(shown()).toBe('light');
    stop();
    expect(desktop.listeners.size).toBe(0);
  });

  it('ignores the desktop for a fixed choice', () => {
    const desktop = fakeDesktop(true);
    applyTheme('dark');
    expect(shown()).toBe('dark');
    expect(desktop.listeners.size).toBe(0);
  });
});

describe('followStoredTheme (a widget)', () => {
  it('starts from the stored choice and follows the dashboard changing it', () => {
    fakeDesktop(true);
    localStorage.setItem('gaugewell_theme', '"light"');
    const stop = followStoredTheme();
    expect(shown()).toBe('light');

    localStorage.setItem('gaugewell_theme', '"dark"');
    window.dispatchEvent(new StorageEvent('storage', { key: 'gaugewell_theme' }));
    expect(shown()).toBe('dark');

    localStorage.setItem('gaugewell_theme', '"auto"');
    window.dispatchEvent(new StorageEvent('storage', { key: 'gaugewell_alertThreshold' }));
    expect(shown()).toBe('dark'); // another key: not re-read
    window.dispatchEvent(new StorageEvent('storage', { key: 'gaugewell_theme' }));
    expect(shown()).toBe('light');
    stop();
  });

  it('shows the dark default without a stored choice or with an unreadable one', () => {
    fakeDesktop(true);
    vi.spyOn(console, 'error').mockImplementation(() => {});
    followStoredTheme()();
    expect(shown()).toBe('dark');
    localStorage.setItem('gaugewell_theme', '{not json');
    followStoredTheme()();
    expect(shown()).toBe('dark');
  });
});
