// The glass's inner shadows, drawn as radial gradients instead of inset box-shadows. Where the
// page is painted in software, every picture of a breathing or moving orb blurs each box-shadow
// afresh; a gradient with the same profile is the same picture at a fraction of the cost.
//
// An inset shadow of a circle is the blurred outside of that circle, moved by the shadow's
// offset and clipped to the circle itself. The outside of a circle blurred is symmetric about
// the moved circle's centre, so one radial gradient centred there carries it exactly.

export interface InsetShadow {
  /** Offset and blur radius in CSS px, as written in `box-shadow`. */
  x: number;
  y: number;
  blur: number;
  /** The shadow's colour: red, green, blue (0 to 255) and alpha (0 to 1). */
  color: readonly [number, number, number, number];
}

const round = (value: number, digits: number) => Number(value.toFixed(digits));

/** An inset shadow as `box-shadow: inset x y blur color` writes it, the colour as #rrggbbaa. */
export function inset(x: number, y: number, blur: number, color: string): InsetShadow {
  const byte = (at: number) => parseInt(color.slice(at, at + 2), 16);
  return { x, y, blur, color: [byte(1), byte(3), byte(5), round(byte(7) / 255, 4)] };
}

/**
 * One size of glass: the radius of its padding box and its shadows at rest and under the
 * pointer (the same shadows, in other colours).
 */
export interface Glass {
  radius: number;
  rest: readonly InsetShadow[];
  hover: readonly InsetShadow[];
  /** The shade over the liquid (the inner-shadow layer). */
  inner: readonly InsetShadow[];
}

const INNER = [inset(0, -50, 80, '#000000f2')];

/** The dashboard's sphere: 200 px across, a 1 px rim. */
export const DASHBOARD_GLASS: Glass = {
  radius: 99,
  rest: [inset(0, 0, 35, '#000000e6'), inset(0, 0, 10, '#ffffff33'), inset(0, -20, 40, '#ffffff26')],
  hover: [inset(0, 0, 35, '#000000e6'), inset(0, 0, 10, '#ffffff4d'), inset(0, -20, 40, '#ffffff33')],
  inner: INNER,
};

/** The widget's sphere: 160 px across, the same shadows whether the pointer is on it or not. */
const WIDGET_REST = [inset(0, 0, 35, '#000000e6'), inset(0, 0, 10, '#ffffff40'), inset(0, -20, 40, '#ffffff2e')];
export const WIDGET_GLASS: Glass = { radius: 79, rest: WIDGET_REST, hover: WIDGET_REST, inner: INNER };

const INTEGRATION_STEP_PX = 0.25;
/** The profile is sampled this finely, then drawn with as few stops as keep to it. */
const SAMPLE_STEP_PX = 0.5;
/** How far (in alpha) the straight runs between stops may stray from the profile: a third of a level of 255. */
const ALPHA_TOLERANCE = 1 / 768;

/**
 * How much of a disk of `radius`, blurred by a Gaussian of `sigma`, covers a point `distance`
 * from its centre (0 to 1). Sums the Gaussian ring by ring around the point, each ring weighted
 * by the share of it that lies on the disk.
 */
export function blurredDiskCoverage(distance: number, radius: number, sigma: number): number {
  if (sigma <= 0) return distance < radius ? 1 : 0;
  const end = Math.min(distance + radius, 8 * sigma);
  let covered = 0;
  for (let s = INTEGRATION_STEP_PX / 2; s < end; s += INTEGRATION_STEP_PX) {
    let share: number;
    if (distance + s <= radius) share = 1;
    else if (Math.abs(distance - s) >= radius) share = 0;
    else share = Math.acos((distance * distance + s * s - radius * radius) / (2 * distance * s)) / Math.PI;
    covered += share * (s / (sigma * sigma)) * Math.exp((-s * s) / (2 * sigma * sigma));
  }
  return Math.min(1, covered * INTEGRATION_STEP_PX);
}

/**
 * The fewest of `points` (x ascending) whose straight runs stay within `tolerance` of every
 * point between them: the first and last always, and each run as long as it can go.
 */
export function fewestStops(points: readonly (readonly [number, number])[], tolerance: number): number[] {
  const kept = [0];
  let from = 0;
  while (from < points.length - 1) {
    let to = from + 1;
    while (to + 1 < points.length && runFits(points, from, to + 1, tolerance)) to += 1;
    kept.push(to);
    from = to;
  }
  return kept;
}

function runFits(points: readonly (readonly [number, number])[], from: number, to: number, tolerance: number): boolean {
  const [x0, y0] = points[from];
  const [x1, y1] = points[to];
  for (let i = from + 1; i < to; i++) {
    const [x, y] = points[i];
    if (Math.abs(y0 + ((y1 - y0) * (x - x0)) / (x1 - x0) - y) > tolerance) return false;
  }
  return true;
}

/**
 * The inset shadow of a circle of `radius` (its padding box's), as a radial gradient for a box
 * of twice that size, from where the shadow begins to the farthest point of the circle. The
 * shadow's sigma is half its blur radius, as CSS defines it. Each stop costs every pixel of
 * every picture, so there are only as many as keep the gradient within a third of a level of
 * the profile, under the pointer too. Where the pointer changes only the shadow's alpha
 * (`hover`), each stop's alpha follows the custom property `--glass-hover` from 0 to 1, as a
 * box-shadow's colour does in its transition.
 */
export function insetShadowGradient(radius: number, rest: InsetShadow, hover: InsetShadow = rest): string {
  const sigma = rest.blur / 2;
  const offset = Math.hypot(rest.x, rest.y);
  const [r, g, b, alpha] = rest.color;
  const change = hover.color[3] - alpha;
  const first = Math.max(0, radius - offset - 4 * sigma);
  const last = radius + offset;
  const samples = Math.max(1, Math.ceil((last - first) / SAMPLE_STEP_PX));
  // The profile, scaled to the larger of the two alphas so that both keep to it.
  const profile = Array.from({ length: samples + 1 }, (_, i) => {
    const at = first + ((last - first) * i) / samples;
    return [at, 1 - blurredDiskCoverage(at, radius, sigma)] as const;
  });
  const strongest = Math.max(alpha, hover.color[3]);
  const kept = fewestStops(
    profile.map(([at, outside]) => [at, outside * strongest] as const),
    ALPHA_TOLERANCE,
  );
  const stops = kept.map((i) => {
    const [at, outside] = profile[i];
    const shade = change
      ? `calc(${round(alpha * outside, 4)} + ${round(change * outside, 4)} * var(--glass-hover))`
      : `${round(alpha * outside, 4)}`;
    return `rgba(${r}, ${g}, ${b}, ${shade}) ${round(at, 2)}px`;
  });
  return `radial-gradient(circle at ${round(radius + rest.x, 2)}px ${round(radius + rest.y, 2)}px, ${stops.join(', ')})`;
}

/**
 * Inset shadows listed as in `box-shadow` (the first on top), as background layers in the same
 * order; `hover`, if given, the same shadows in other colours.
 */
export function insetShadowLayers(radius: number, rest: readonly InsetShadow[], hover = rest): string {
  return rest.map((shadow, i) => insetShadowGradient(radius, shadow, hover[i])).join(', ');
}

const styles = new Map<Glass, Record<string, string>>();

/** The custom properties the glass's style sheet paints its shades from, worked out once per size. */
export function glassShadeStyle(glass: Glass): Record<string, string> {
  let style = styles.get(glass);
  if (!style) {
    style = {
      '--glass-shade': insetShadowLayers(glass.radius, glass.rest, glass.hover),
      '--glass-inner-shade': insetShadowLayers(glass.radius, glass.inner),
    };
    styles.set(glass, style);
  }
  return style;
}
