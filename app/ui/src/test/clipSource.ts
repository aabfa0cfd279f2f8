// The clip as the documents' tests see it: at once, under an address of its own, with no network.
import { vi } from 'vitest';

export const FAKE_CLIP = 'blob:quotasphere://localhost/liquid-clip';

vi.mock('../orb/clipSource', async (actual) => ({
  ...(await actual<typeof import('../orb/clipSource')>()),
  liquidClipSource: () => Promise.resolve(FAKE_CLIP),
}));
