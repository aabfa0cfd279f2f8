import { act, cleanup, renderHook } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { usePreference } from './preferences';

function memoryStorage(entries: Record<string, string> = {}) {
  const map = new Map(Object.entries(entries));
  return {
    getItem: vi.fn((key: string) => map.get(key) ?? null),
    setItem: vi.fn((key: string, value: string) => void map.set(key, String(value))),
  } as unknown as Storage & { getItem: ReturnType<typeof vi.fn>; setItem: ReturnType<typeof vi.fn> };
}

const failing = (method: 'getItem' | 'setItem') => {
  const storage = memoryStorage();
  storage[method].mockImplementation(() => {
    throw new DOMException('storage disabled', 'SecurityError');
  });
  return storage;
};

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('usePreference reading', () => {
  it.each([
    ['no entry', undefined, 'fallback', false],
    ['the empty string', '', 'fallback', false],
    ['a stored null', 'null', null, false],
    ['a string', '"apikey"', 'apikey', false],
    ['a string of digits', '"35"', '35', false],
    ['a number', '42', 42, false],
    ['false', 'false', false, false],
    ['true', 'true', true, false],
    ['an array', '[1,"two"]', [1, 'two'], false],
    ['an object', '{"a":{"b":1}}', { a: { b: 1 } }, false],
    ['invalid JSON', '{oops', 'fallback', true],
    ['a bare word', 'apikey', 'fallback', true],
  ])('%s gives %j', (_case, stored, expected, logsError) => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const storage = memoryStorage(stored === undefined ? {} : { key: stored });
    const { result } = renderHook(() => usePreference<unknown>('key', 'fallback', storage));
    expect(result.current[0]).toEqual(expected);
    expect(error).toHaveBeenCalledTimes(logsError ? 1 : 0);
  });

  it('falls back to the default and logs when storage cannot be read', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { result } = renderHook(() => usePreference('key', 20, failing('getItem')));
    expect(result.current[0]).toBe(20);
    expect(error).toHaveBeenCalledWith(expect.any(DOMException));
  });

  it('reads storage once, not on later renders', () => {
    const storage = memoryStorage({ key: '"first"' });
    const { result, rerender } = renderHook(() => usePreference('key', 'fallback', storage));
    (storage as Storage).setItem('key', '"changed elsewhere"');
    rerender();
    expect(result.current[0]).toBe('first');
    expect(storage.getItem).toHaveBeenCalledTimes(1);
  });
});

describe('usePreference writing', () => {
  it.each([
    ['a value', 'light', 'light', '"light"'],
    ['slider text', '35', '35', '"35"'],
    ['a boolean', false, false, 'false'],
    ['a function of the rendered value', (previous: unknown) => `${previous}-next`, 'dark-next', '"dark-next"'],
  ])('stores %s as JSON', (_case, input, expected, storedText) => {
    const storage = memoryStorage({ key: '"dark"' });
    const { result } = renderHook(() => usePreference<unknown>('key', 'fallback', storage));
    act(() => result.current[1](input));
    expect(result.current[0]).toEqual(expected);
    expect(storage.setItem).toHaveBeenLastCalledWith('key', storedText);
  });

  it('keeps the new value for the document when the write fails, and logs', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { result, rerender } = renderHook(() => usePreference('key', 'codexbar', failing('setItem')));
    act(() => result.current[1]('apikey'));
    rerender();
    expect(result.current[0]).toBe('apikey');
    expect(error).toHaveBeenCalledWith(expect.any(DOMException));
  });

  it('uses window.localStorage when no storage is given', () => {
    localStorage.setItem('gaugewell_test', '7');
    const { result } = renderHook(() => usePreference('gaugewell_test', 0));
    expect(result.current[0]).toBe(7);
    act(() => result.current[1]((n) => n + 1));
    expect(localStorage.getItem('gaugewell_test')).toBe('8');
    localStorage.removeItem('gaugewell_test');
  });
});
