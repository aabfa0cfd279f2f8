import { describe, expect, it } from 'vitest';
import {
  ATTENTION_MS,
  isAttended,
  motionState,
  nextReview,
  type AttentionFacts,
  type MotionSettings,
} from './attention';
import { motionChoice, type MotionChoice } from '../preferences/preferences';

const NOW = 1_000_000;
// Shown long ago, nothing changed since, nobody near: the window everyone forgets.
const IDLE: AttentionFacts = {
  pointerInside: false,
  focused: false,
  shown: true,
  settingsOpen: false,
  shownAt: NOW - 10 * ATTENTION_MS,
};
const LOOK: MotionSettings = { choice: 'attended', reducedMotion: false, onBattery: false };

describe('attention of one window', () => {
  it.each<[string, Partial<AttentionFacts>, boolean]>([
    ['nobody near', {}, false],
    ['pointer inside', { pointerInside: true }, true],
    ['keyboard focus', { focused: true }, true],
    ['settings panel open', { settingsOpen: true }, true],
    ['shown 19.9 s ago', { shownAt: NOW - ATTENTION_MS + 100 }, true],
    ['shown 20 s ago', { shownAt: NOW - ATTENTION_MS }, false],
    ['hidden, though focused and pointed at', { shown: false, focused: true, pointerInside: true }, false],
  ])('%s', (_, change, attended) => {
    expect(isAttended({ ...IDLE, ...change }, NOW)).toBe(attended);
  });
});

describe('motion state', () => {
  const attended: Partial<AttentionFacts> = { pointerInside: true };
  it.each<[string, Partial<AttentionFacts>, Partial<MotionSettings>, string]>([
    ['while I look, unattended', {}, {}, 'resting'],
    ['while I look, attended', attended, {}, 'moving'],
    ['always, unattended', {}, { choice: 'always' }, 'moving'],
    ['always, hidden', { shown: false }, { choice: 'always' }, 'resting'],
    ['never, attended', attended, { choice: 'never' }, 'still'],
    ['desktop reduced motion wins over always', attended, { choice: 'always', reducedMotion: true }, 'still'],
    ['desktop reduced motion wins while looked at', attended, { reducedMotion: true }, 'still'],
    ['on battery, always acts as while I look: unattended', {}, { choice: 'always', onBattery: true }, 'resting'],
    ['on battery, always acts as while I look: attended', attended, { choice: 'always', onBattery: true }, 'moving'],
    ['on battery, never stays still', attended, { choice: 'never', onBattery: true }, 'still'],
  ])('%s', (_, facts, settings, state) => {
    expect(motionState({ ...IDLE, ...facts }, { ...LOOK, ...settings }, NOW)).toBe(state);
  });

  it.each<[unknown, MotionChoice]>([
    ['always', 'always'],
    ['attended', 'attended'],
    ['never', 'never'],
    [undefined, 'attended'],
    ['sometimes', 'attended'],
  ])('the stored value %j is the choice %s', (stored, choice) => {
    expect(motionChoice(stored)).toBe(choice);
  });
});

describe('next review', () => {
  it('is when the 20 s after showing run out, and never once they have', () => {
    const facts = { ...IDLE, shownAt: NOW - 15_000 };
    expect(nextReview(facts, NOW)).toBe(5000);
    expect(nextReview(facts, NOW + 5000)).toBeNull();
    expect(nextReview(IDLE, NOW)).toBeNull();
  });
});
