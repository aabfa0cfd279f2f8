import type { OrbGaugeProps } from '../orb/OrbGauge';

// The providers' looks as the dashboard and the widgets give them.
const claude = {
  label: 'CLAUDE',
  color: '#ff8c00',
  secondaryColor: '#facc15',
  glowColor: 'rgba(255, 85, 0, 0.4)',
  videoFilter: 'none',
  primaryLabel: 'CLAUDE REMAINING',
  secondaryLabel: 'WEEKLY REMAINING',
  stackLabels: true,
};
const codex = {
  label: 'CODEX',
  color: '#ef4444',
  glowColor: 'rgba(239, 68, 68, 0.4)',
  videoFilter: 'hue-rotate(320deg) saturate(2) brightness(1.2)',
  primaryLabel: 'CODEX REMAINING',
};
const antigravity = {
  label: 'ANTIGRAVITY',
  color: '#06b6d4',
  secondaryColor: '#fb923c',
  glowColor: 'rgba(6, 182, 212, 0.4)',
  videoFilter: 'hue-rotate(185deg) saturate(1.8) brightness(1.2)',
  primaryLabel: 'GEMINI REMAINING',
  secondaryLabel: 'CLAUDE REMAINING',
  stackLabels: true,
};

export interface Look {
  caption: string;
  props: OrbGaugeProps;
}

export const looks: Look[] = [
  {
    caption: 'normal · two rings',
    props: { ...claude, percentage: 62, secondaryPercentage: 81, timer: '02:14:37', secondaryTimer: '3d:04:10' },
  },
  { caption: 'one ring · credits', props: { ...codex, percentage: 74, timer: '04:51:09', resetCredits: 2 } },
  {
    caption: 'two rings side by side',
    props: { ...antigravity, stackLabels: false, percentage: 88, secondaryPercentage: 45, timer: '01:02:03', secondaryTimer: '05:47:12' },
  },
  {
    caption: 'critical · low %',
    props: { ...claude, percentage: 6, secondaryPercentage: 70, timer: '01:40:00', secondaryTimer: '2d:11:05' },
  },
  { caption: 'critical · near reset', props: { ...codex, percentage: 55, timer: '00:12:40', resetCredits: 1 } },
  { caption: 'exhausted', props: { ...codex, percentage: -3, timer: '01:41:22', resetCredits: 0 } },
  {
    caption: 'offline',
    props: { ...antigravity, offline: true, percentage: 0, secondaryPercentage: 0, timer: 'READY', secondaryTimer: 'READY' },
  },
  {
    caption: 'no caption · READY',
    props: { ...codex, label: 'OPEN  AI', primaryLabel: undefined, percentage: 42.5, timer: 'READY' },
  },
  {
    caption: 'over 100 % · days',
    props: { ...antigravity, percentage: 150, secondaryPercentage: 100, timer: '3d:22:05', secondaryTimer: '06:00:00' },
  },
];

/** The three orbs as the dashboard hosts them in its grid. */
export const hosted: OrbGaugeProps[] = [
  { ...claude, percentage: 62, secondaryPercentage: 81, timer: '02:14:37', secondaryTimer: '3d:04:10' },
  { ...codex, percentage: 8, timer: '04:51:09', resetCredits: 2 },
  { ...antigravity, percentage: 70, secondaryPercentage: 10, timer: '00:47:12', secondaryTimer: '05:47:12' },
];
