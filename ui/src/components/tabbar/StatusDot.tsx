// A tab's activity as a coloured dot: working green, waiting yellow, finishing purple; idle
// has none in the tab bar and a muted one in the overview.
import type { TabStatus } from '../../store/types';
import { Dot, type DotColor } from '../Dot';

const COLOURS: Record<TabStatus, DotColor> = {
  working: 'green',
  waiting: 'yellow',
  finishing: 'purple',
  idle: 'muted',
};

export function StatusDot({ status, showIdle = false }: { status: TabStatus; showIdle?: boolean }) {
  if (status === 'idle' && !showIdle) return null;
  return <Dot color={COLOURS[status] ?? 'muted'} size={7} title={status} />;
}
