// The providers, one row each: everything the UI says or draws about a provider
// comes from here. Which providers there are, their names, whether they take
// accounts, their rings and how their windows read in the tray and in sentences are
// contract.json's (the server words its notices by them too); the looks and the
// captions under the rings below are the pages' own. A new provider is a row there,
// a look here (and a collector on the server).
import contract from '@contract';

/** How one window reads: under its ring, in the tray and in an alert. */
export interface WindowWording {
  /** Under the ring: "WEEKLY REMAINING". */
  caption: string;
  /** In the tray beside the provider's name, when its orb has two rings: "weekly". */
  short: string;
  /** In a sentence: "18 % left in the weekly window". */
  place: string;
}

export interface ProviderRow {
  /** The provider's entry in the snapshot, the widget's `orb=` and the shell's provider name. */
  key: string;
  /** As a person calls it in a sentence. */
  name: string;
  /** The orb's title. */
  label: string;
  color: string;
  secondaryColor?: string;
  glowColor: string;
  videoFilter: string;
  /** Captions stacked rather than side by side. */
  stackLabels?: boolean;
  /** The window ids the rings show unless the person picks others: the main ring's first. */
  rings: readonly string[];
  /** Wording of the windows the row knows; any other window is worded from the server's label. */
  windows: Readonly<Record<string, WindowWording>>;
  /** The entry's `reset_credits` is shown as the resets left. */
  showsResetCredits?: boolean;
  /** Its tool keeps several logins, each in a folder of its own: further accounts can be added. */
  accounts?: { folderHint: string };
}

/** What the pages add to a provider of the contract: its colours and the caption of each window it words. */
type Look = Omit<ProviderRow, 'key' | 'name' | 'label' | 'accounts' | 'rings' | 'windows'> & {
  captions: Readonly<Record<string, string>>;
  folderHint?: string;
};

const LOOKS: Readonly<Record<string, Look>> = {
  claude: {
    color: '#ff8c00',
    secondaryColor: '#facc15',
    glowColor: 'rgba(255, 85, 0, 0.4)',
    videoFilter: 'none',
    stackLabels: true,
    captions: { primary: 'CLAUDE REMAINING', secondary: 'WEEKLY REMAINING' },
    folderHint: "the account's CLAUDE_CONFIG_DIR",
  },
  codex: {
    color: '#ef4444',
    secondaryColor: '#facc15',
    glowColor: 'rgba(239, 68, 68, 0.4)',
    videoFilter: 'hue-rotate(320deg) saturate(2) brightness(1.2)',
    stackLabels: true,
    captions: { primary: 'CODEX REMAINING', secondary: 'WEEKLY REMAINING' },
    showsResetCredits: true,
    folderHint: "the account's CODEX_HOME",
  },
  // The main ring is the Gemini pool (`secondary`), the inner one every other model.
  antigravity: {
    color: '#06b6d4',
    secondaryColor: '#fb923c',
    glowColor: 'rgba(6, 182, 212, 0.4)',
    videoFilter: 'hue-rotate(185deg) saturate(1.8) brightness(1.2)',
    stackLabels: true,
    captions: { secondary: 'GEMINI REMAINING', primary: 'CLAUDE REMAINING' },
  },
};

interface ProviderFacts {
  id: string;
  name: string;
  accounts: boolean;
  rings: readonly string[];
  windows: Readonly<Record<string, Omit<WindowWording, 'caption'>>>;
}

/**
 * The contract's providers, in its order, each with its look; a provider without one, or a
 * window the contract words without a caption here (or the other way round), is an error here.
 */
export function providerRows(providers: readonly ProviderFacts[], looks: Readonly<Record<string, Look>>): ProviderRow[] {
  return providers.map(({ id, name, accounts, rings, windows: wordings }) => {
    const look = looks[id];
    if (!look) throw new Error(`provider ${id} has no look in providerTable.ts`);
    const { folderHint, captions, ...rest } = look;
    if (accounts && !folderHint) throw new Error(`provider ${id} takes accounts but names no login folder`);
    const worded = Object.keys(wordings);
    if (worded.length !== Object.keys(captions).length || worded.some((window) => !(window in captions))) {
      throw new Error(`provider ${id}: its captions name other windows than contract.json words`);
    }
    const windows = Object.fromEntries(worded.map((window) => [window, { caption: captions[window], ...wordings[window] }]));
    return {
      key: id,
      name,
      label: name.toUpperCase(),
      ...rest,
      rings,
      windows,
      ...(accounts ? { accounts: { folderHint: folderHint! } } : {}),
    };
  });
}

export const PROVIDER_ROWS: readonly ProviderRow[] = providerRows(contract.providers, LOOKS);
