// The small close glyph a list row shows while it is hovered, for removing what the row stands
// for. The row must carry the `group` class.
import { Icon } from './Icon';

export function RemoveButton({
  label = 'Remove',
  title = label,
  onClick,
}: {
  label?: string;
  title?: string | null; // null: no tooltip
  onClick: () => void;
}) {
  return (
    <button
      type="button"
      title={title ?? undefined}
      aria-label={label}
      onClick={onClick}
      className="hidden h-4 w-4 shrink-0 items-center justify-center rounded text-muted group-hover:flex hover:text-primary"
    >
      <Icon name="close" size={12} />
    </button>
  );
}
