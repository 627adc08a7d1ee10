// A small round status mark in one of the theme's named colours.
export type DotColor = 'green' | 'yellow' | 'purple' | 'blue' | 'red' | 'orange' | 'muted';

const CLASS: Record<DotColor, string> = {
  green: 'bg-green',
  yellow: 'bg-yellow',
  purple: 'bg-purple',
  blue: 'bg-blue',
  red: 'bg-red',
  orange: 'bg-orange-500',
  muted: 'bg-muted',
};

export function Dot({ color, title, size = 6 }: { color: DotColor; title?: string; size?: number }) {
  return (
    <span
      className={`inline-block shrink-0 rounded-full ${CLASS[color]}`}
      style={{ width: size, height: size }}
      title={title}
      aria-label={title}
      data-dot={color}
    />
  );
}
