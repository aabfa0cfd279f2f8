// The attention of this document's window, gathered from what the page sees (pointer,
// focus, visibility, reduced motion, the stored Motion choice) and what the shell tells
// it (window focus, shown or hidden, on battery). The motion state is written to the
// root as data-motion, which the style sheets follow, and handed to subscribers.
import contract from '@contract';
import { PREFERENCE_KEYS, motionChoice, readPreference, type MotionChoice } from '../preferences/preferences';
import { motionState, nextReview, type AttentionFacts, type MotionSettings, type MotionState } from './attention';

const MOTION_KEY = PREFERENCE_KEYS.motion;
import { AnimationRest } from './restAnimations';

/** The shell's word on what the page cannot see for itself. */
export const SHELL_ATTENTION_EVENT = contract.shell.events.attention;
export interface ShellAttention {
  focused?: boolean;
  shown?: boolean;
  onBattery?: boolean;
}

type Listener = (state: MotionState) => void;

export class PageAttention {
  facts: AttentionFacts;
  settings: MotionSettings;
  state: MotionState;
  private readonly listeners = new Set<Listener>();
  private timer: ReturnType<typeof setTimeout> | undefined;

  constructor(
    private readonly root: HTMLElement,
    facts: Omit<AttentionFacts, 'shownAt'>,
    settings: MotionSettings,
    private readonly now: () => number = () => performance.now(),
  ) {
    this.facts = { ...facts, shownAt: facts.shown ? this.now() : -Infinity };
    this.settings = settings;
    this.state = motionState(this.facts, settings, this.now());
    this.review();
  }

  update(change: Partial<Omit<AttentionFacts, 'shownAt'>>): void {
    // Being shown again draws the eye like the first showing.
    if (change.shown === true && !this.facts.shown) this.facts.shownAt = this.now();
    Object.assign(this.facts, change);
    this.review();
  }

  setSettings(change: Partial<MotionSettings>): void {
    Object.assign(this.settings, change);
    this.review();
  }

  /** Calls `listener` now and at every change of state; returns the unsubscribe. */
  subscribe(listener: Listener): () => void {
    this.listeners.add(listener);
    listener(this.state);
    return () => this.listeners.delete(listener);
  }

  private review(): void {
    clearTimeout(this.timer);
    const now = this.now();
    const state = motionState(this.facts, this.settings, now);
    const wait = nextReview(this.facts, now);
    this.timer = wait === null ? undefined : setTimeout(() => this.review(), wait);
    this.root.dataset.motion = state;
    if (state === this.state) return;
    this.state = state;
    for (const listener of this.listeners) listener(state);
  }
}

const REDUCED_MOTION = '(prefers-reduced-motion: reduce)';

/** Wires an attention to the document's own events and the shell's; returns it. */
export function watchPage(
  doc: Document = document,
  storage?: Storage,
  now: () => number = () => performance.now(),
): PageAttention {
  const win = doc.defaultView ?? window;
  const reduced = typeof win.matchMedia === 'function' ? win.matchMedia(REDUCED_MOTION) : null;
  const storedChoice = () => motionChoice(readPreference<unknown>(MOTION_KEY, null, storage));
  const attention = new PageAttention(
    doc.documentElement,
    {
      pointerInside: false,
      // The page's own focus is not the window's (a WebDriver session holds it for good): the shell says.
      focused: false,
      shown: doc.visibilityState !== 'hidden',
      settingsOpen: false,
    },
    { choice: storedChoice(), reducedMotion: reduced?.matches ?? false, onBattery: false },
    now,
  );

  // A pointer arriving from outside the window has no related target; moves cover a
  // pointer that was already inside when the page loaded.
  const inside = () => {
    if (!attention.facts.pointerInside) attention.update({ pointerInside: true });
  };
  doc.addEventListener('mouseover', inside);
  doc.addEventListener('mousemove', inside);
  doc.addEventListener('mouseout', (event) => {
    if (!event.relatedTarget) attention.update({ pointerInside: false });
  });
  doc.addEventListener('visibilitychange', () => attention.update({ shown: doc.visibilityState !== 'hidden' }));
  reduced?.addEventListener('change', () => attention.setSettings({ reducedMotion: reduced.matches }));
  // Another document of the origin (the dashboard) changed the choice.
  win.addEventListener('storage', (event) => {
    if (event.key === MOTION_KEY || event.key === null) attention.setSettings({ choice: storedChoice() });
  });
  win.addEventListener(SHELL_ATTENTION_EVENT, (event) => {
    const word = (event as CustomEvent<ShellAttention>).detail ?? {};
    const change: Partial<AttentionFacts> = {};
    if (typeof word.focused === 'boolean') change.focused = word.focused;
    if (typeof word.shown === 'boolean') change.shown = word.shown;
    attention.update(change);
    if (typeof word.onBattery === 'boolean') attention.setSettings({ onBattery: word.onBattery });
  });
  return attention;
}

let page: PageAttention | undefined;

/** This document's attention, watched from first use on; its endless animations follow it. */
export function pageAttention(): PageAttention {
  if (!page) {
    page = watchPage();
    if (typeof document.getAnimations === 'function') {
      const rest = new AnimationRest(document);
      page.subscribe((state) => rest.setState(state));
    }
  }
  return page;
}

export function setMotionChoice(choice: MotionChoice): void {
  pageAttention().setSettings({ choice });
}
