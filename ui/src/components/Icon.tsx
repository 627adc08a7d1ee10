// A codicon glyph by name; hidden from assistive technology unless it has a tooltip.
export function Icon({ name, size = 16, title }: { name: string; size?: number; title?: string }) {
  return (
    <i
      className={`codicon codicon-${name}`}
      style={{ fontSize: size }}
      title={title}
      aria-hidden={title ? undefined : true}
      aria-label={title}
    />
  );
}
