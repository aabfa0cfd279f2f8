import contract from '@contract';
import { describe, expect, it } from 'vitest';
import { PROVIDER_ROWS, providerRows } from './providerTable';

const look = {
  color: '#000',
  glowColor: '#000',
  videoFilter: 'none',
  rings: ['primary'],
  windows: {},
};

describe('provider rows', () => {
  it("follow the contract's providers, names and accounts", () => {
    expect(PROVIDER_ROWS.map((row) => [row.key, row.name, row.label, Boolean(row.accounts)])).toEqual(
      contract.providers.map((p) => [p.id, p.name, p.name.toUpperCase(), p.accounts]),
    );
  });

  it.each([
    ['a provider without a look', [{ id: 'mistral', name: 'Mistral', accounts: false }], {}, /mistral has no look/],
    ['accounts without a login folder', [{ id: 'mistral', name: 'Mistral', accounts: true }], { mistral: look }, /names no login folder/],
  ])('refuse %s', (_, providers, looks, message) => {
    expect(() => providerRows(providers, looks)).toThrow(message);
  });
});
