import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { PREFERENCE_KEYS } from '../preferences/preferences';
import { SHELL_ATTENTION_EVENT, watchPage, type ShellAttention } from './pageAttention';

const MOTION_KEY = PREFERENCE_KEYS.motion;

const shell = (word: ShellAttention) => window.dispatchEvent(new CustomEvent(SHELL_ATTENTION_EVENT, { detail: word }));
const motion = () => document.documentElement.dataset.motion;

describe('the page watching its own window', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    localStorage.clear();
  });
  afterEach(() => vi.useRealTimers());

  it('follows the pointer, the shell word and the stored choice, and rests 20 s after being shown', () => {
    const attention = watchPage(document, localStorage, () => Date.now());
    const states: string[] = [];
    attention.subscribe((state) => states.push(state));
    expect(motion()).toBe('moving');
    vi.advanceTimersByTime(20_000);
    expect(motion()).toBe('resting');

    document.body.dispatchEvent(new MouseEvent('mouseover', { bubbles: true }));
    expect(motion()).toBe('moving');
    document.body.dispatchEvent(new MouseEvent('mouseout', { bubbles: true, relatedTarget: null }));
    expect(motion()).toBe('resting');

    shell({ focused: true });
    expect(motion()).toBe('moving');
    shell({ focused: false });
    expect(motion()).toBe('resting');

    // Hidden, then shown again: another 20 s of attention.
    shell({ shown: false });
    shell({ shown: true });
    expect(motion()).toBe('moving');
    vi.advanceTimersByTime(20_000);
    expect(motion()).toBe('resting');

    // The dashboard stores another choice; a widget hears of it through the storage event.
    localStorage.setItem(MOTION_KEY, JSON.stringify('always'));
    window.dispatchEvent(new StorageEvent('storage', { key: MOTION_KEY }));
    expect(motion()).toBe('moving');
    shell({ onBattery: true });
    expect(motion()).toBe('resting');
    localStorage.setItem(MOTION_KEY, JSON.stringify('never'));
    window.dispatchEvent(new StorageEvent('storage', { key: MOTION_KEY }));
    expect(motion()).toBe('still');

    expect(states).toEqual(['moving', 'resting', 'moving', 'resting', 'moving', 'resting', 'moving', 'resting', 'moving', 'resting', 'still']);
  });
});
