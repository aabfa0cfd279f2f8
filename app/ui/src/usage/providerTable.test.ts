import contract from '@contract';
import { describe, expect, it } from 'vitest';
import { PROVIDER_ROWS, providerRows } from './providerTable';

const look = {
  color: '#000',
  glowColor: '#000',
  videoFilter: 'none',
  captions: { primary: 'MISTRAL REMAINING' },
};
const facts = { id: 'mistral', name: 'Mistral', rings: ['primary'], windows: { primary: { short: 'daily', place: 'the daily window' } } };

describe('provider rows', () => {
  it("follow the contract's providers, names and accounts", () => {
    expect(PROVIDER_ROWS.map((row) => [row.key, row.name, row.label, Boolean(row.accounts)])).toEqual(
      contract.providers.map((p) => [p.id, p.name, p.name.toUpperCase(), p.accounts]),
    );
  });

  it("word each window by the contract under the look's caption", () => {
    const [row] = providerRows([{ ...facts, accounts: false }], { mistral: look });
    expect([row.rings, row.windows]).toEqual([['primary'], { primary: { caption: 'MISTRAL REMAINING', short: 'daily', place: 'the daily window' } }]);
    const claude = PROVIDER_ROWS.find((r) => r.key === 'claude')!;
    expect(claude.windows.primary).toEqual({ caption: 'CLAUDE REMAINING', ...contract.providers[0].windows.primary });
  });

  it.each([
    ['a provider without a look', [{ ...facts, accounts: false }], {}, /mistral has no look/],
    ['accounts without a login folder', [{ ...facts, accounts: true }], { mistral: look }, /names no login folder/],
    ['a worded window without a caption', [{ ...facts, accounts: false }], { mistral: { ...look, captions: {} } }, /other windows/],
    [
      'a caption for a window the contract does not word',
      [{ ...facts, accounts: false }],
      { mistral: { ...look, captions: { primary: 'A', weekly: 'B' } } },
      /other windows/,
    ],
  ])('refuse %s', (_, providers, looks, message) => {
    expect(() => providerRows(providers, looks)).toThrow(message);
  });
});
