import { afterEach, describe, expect, it, vi } from 'vitest';

vi.unmock('./clipSource');

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  vi.resetModules();
});

describe('the clip of a document', () => {
  it('is fetched once and shared; a failed fetch or a refusal is fetched afresh at the next ask', async () => {
    const answers = [new Error('connection refused'), new Response('', { status: 503 }), new Response(new Blob(['clip']))];
    const fetched: string[] = [];
    vi.stubGlobal('fetch', async (url: string) => {
      fetched.push(url);
      const answer = answers.shift()!;
      if (answer instanceof Error) throw answer;
      return answer;
    });
    vi.spyOn(URL, 'createObjectURL').mockReturnValue('blob:quotasphere://localhost/1');
    const { liquidClipSource, LIQUID_VIDEO_URL } = await import('./clipSource');
    await expect(liquidClipSource()).rejects.toThrow('connection refused');
    await expect(liquidClipSource()).rejects.toThrow('503');
    const [first, second] = await Promise.all([liquidClipSource(), liquidClipSource()]);
    expect([first, second, await liquidClipSource()]).toEqual(Array(3).fill('blob:quotasphere://localhost/1'));
    expect(fetched).toEqual(Array(3).fill(LIQUID_VIDEO_URL));
    expect(LIQUID_VIDEO_URL).toBe('http://127.0.0.1:8000/liquid-loop.mp4?v=3');
  });
});
