export const POP_OUT_TOOLTIP = 'Pop out as desktop widget';

export interface OrbTitleProps {
  label: string;
  /** As a person calls the orb, for the pop-out button's name. */
  name: string;
  /** In a row with the pop-out button (the dashboard), else the title alone. */
  row: boolean;
  onPopOut?: () => void;
}

export function OrbTitle({ label, name, row, onPopOut }: OrbTitleProps) {
  const title = <h3 class="orb-title">{label}</h3>;
  if (!row) return title;
  return (
    <div class="orb-title-row">
      {title}
      {onPopOut && (
        <button type="button" class="orb-popout-btn" title={POP_OUT_TOOLTIP} aria-label={`Pop out ${name}`} onClick={() => onPopOut()}>
          {popOutIcon()}
        </button>
      )}
    </div>
  );
}

/** A box with an arrow leaving its upper right corner. */
function popOutIcon() {
  return (
    <svg
      width="10"
      height="10"
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      stroke-width="2.5"
      stroke-linecap="round"
      stroke-linejoin="round"
    >
      <path d="M18 13v6a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2V8a2 2 0 0 1 2-2h6" />
      <polyline points="15 3 21 3 21 9" />
      <line x1="10" y1="14" x2="21" y2="3" />
    </svg>
  );
}
