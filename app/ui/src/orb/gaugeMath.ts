// Pure derivations of the gauge: everything a render needs that is not animation.
import contract from '@contract';
import { NOT_STARTED } from '../usage/formatCountdown';

/** Under this percent left a quota is critical (the tray's ring turns red at the same figure). */
const CRITICAL_BELOW = contract.thresholds.critical_below;

export const OUTER_RADIUS = 65;
export const INNER_RADIUS = 47;
export const OUTER_CIRCUMFERENCE = 2 * Math.PI * OUTER_RADIUS;
export const INNER_CIRCUMFERENCE = 2 * Math.PI * INNER_RADIUS;

export type StateClass = 'offline-state' | 'exhausted-state' | 'critical-state' | null;

export function clampPercent(value: number): number {
  return Math.max(0, Math.min(100, value));
}

/** Dash offset that leaves `percent` of a ring of the given circumference drawn. */
export function dashOffset(circumference: number, percent: number): number {
  return circumference - (circumference * percent) / 100;
}

/** Whole percent, halves upward (42.5 reads 43). */
export function wholePercent(value: number): number {
  return Math.round(value);
}

/**
 * A countdown is near when it reads 00:MM:SS with fewer than 30 minutes.
 * "00:00:00" is the hosts' placeholder before their first tick, not an expired quota,
 * and the days form ("3d:04:10") reads its first part as 3 days.
 */
export function isNearCountdown(text: string | undefined): boolean {
  if (!text || text === '00:00:00' || !text.includes(':')) return false;
  const parts = text.split(':');
  if (parts.length !== 3) return false;
  return parseInt(parts[0], 10) === 0 && parseInt(parts[1], 10) < 30;
}

export interface CriticalInputs {
  primary: number;
  hasSecondary: boolean;
  secondary: number;
  timer: string;
  secondaryTimer?: string;
}

/** Compares the clamped values before any rounding, so 9.6 % is critical. */
export function isCritical({ primary, hasSecondary, secondary, timer, secondaryTimer }: CriticalInputs): boolean {
  return (
    primary < CRITICAL_BELOW ||
    (hasSecondary && secondary < CRITICAL_BELOW) ||
    isNearCountdown(timer) ||
    (hasSecondary && isNearCountdown(secondaryTimer))
  );
}

export function stateClass(offline: boolean, primary: number, critical: boolean): StateClass {
  if (offline) return 'offline-state';
  if (primary <= 0) return 'exhausted-state';
  if (critical) return 'critical-state';
  return null;
}

/** Id-safe form of the label for the glow filter ids. */
export function filterKey(label: string): string {
  return label.replace(/\s+/g, '-');
}

/** The line under the main countdown: a second countdown wins over the credits count. */
export function secondLine(
  secondaryTimer: string | undefined,
  resetCredits: number | string | null | undefined,
): string | null {
  if (typeof secondaryTimer === 'string' && secondaryTimer !== '') return secondaryTimer;
  if (resetCredits !== null && resetCredits !== undefined) return `↺ ${resetCredits} LEFT`;
  return null;
}

export function percentCaption(label: string | undefined, fallback: string, value: number): string {
  return `${label || fallback} ${wholePercent(value)}%`;
}

/** A window that has not started has no figure to show: "WEEKLY · NOT STARTED". */
export function notStartedCaption(label: string | undefined): string {
  const name = (label ?? '').replace(/ REMAINING$/, '');
  return name ? `${name} · ${NOT_STARTED}` : NOT_STARTED;
}

/** Names the application to open, whose login or running server the figures need. */
export function offlineCaption(label: string): string {
  return `OFFLINE · OPEN ${label}`;
}

/** Figures that are the last ones known say so, with their age when it is known. */
export function staleTag(age: string | undefined): string {
  return age ? `STALE · ${age}` : 'STALE';
}

/** The single percentage line of the one-ring layout. */
export function singleCaption(primaryLabel: string | undefined, primary: number): string {
  return primaryLabel ? `${primaryLabel} ${wholePercent(primary)}%` : `${wholePercent(primary)}% REMAINING`;
}

export type LiquidStyle = {
  transform: string;
  transformOrigin: string;
  opacity: number;
  filter: string | undefined;
};

/** The liquid shrinks with the quota and fades out below 8 %. */
export function liquidStyle(primary: number, videoFilter: string | undefined): LiquidStyle {
  return {
    transform: `scale(${Math.max(0.01, primary / 100)})`,
    transformOrigin: 'center center',
    opacity: Math.min(1, primary / 8),
    filter: videoFilter,
  };
}
