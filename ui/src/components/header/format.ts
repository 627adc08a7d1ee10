// The formats of the status items in the header and the tab overview.
import type { StatusRecord } from '../../platform/types';

export function formatCost(usd: number): string {
  if (usd === 0) return '$0.00';
  if (usd < 0.01) return `$${usd.toFixed(4)}`;
  return `$${usd.toFixed(2)}`;
}

export function formatCount(n: number): string {
  if (n >= 1_000_000) return `${(n / 1_000_000).toFixed(1)}M`;
  if (n >= 1_000) return `${(n / 1_000).toFixed(1)}K`;
  return String(Math.floor(n));
}

export function formatDuration(ms: number): string {
  const s = Math.floor(ms / 1000);
  const m = Math.floor(s / 60);
  const h = Math.floor(m / 60);
  if (h > 0) return `${h}h ${m % 60}m`;
  if (m > 0) return `${m}m`;
  return `${s}s`;
}

// Deep folders keep their last three parts.
export function formatFolder(path: string): string {
  const parts = path.split(/[\\/]/).filter((p) => p.length > 0);
  if (parts.length <= 3) return path;
  return `.../${parts.slice(-3).join('/')}`;
}

export type BarColor = 'red' | 'yellow' | 'green';

export function contextBar(percent: number): { fill: number; color: BarColor; label: string } {
  const p = Number.isFinite(percent) ? percent : 0;
  return {
    fill: Math.max(0, Math.min(100, p)),
    color: p > 80 ? 'red' : p > 60 ? 'yellow' : 'green',
    label: `${Math.round(p)}%`,
  };
}

const num = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

export function inputTokens(status: StatusRecord | undefined): number {
  const cw = status?.context_window;
  const total = num(cw?.total_input_tokens);
  if (total !== 0 || !cw?.current_usage) return total;
  const u = cw.current_usage;
  return num(u.input_tokens) + num(u.cache_creation_input_tokens) + num(u.cache_read_input_tokens);
}

export const statusNumbers = {
  cost: (s: StatusRecord | undefined) => num(s?.cost?.total_cost_usd),
  duration: (s: StatusRecord | undefined) => num(s?.cost?.total_duration_ms),
  added: (s: StatusRecord | undefined) => num(s?.cost?.total_lines_added),
  removed: (s: StatusRecord | undefined) => num(s?.cost?.total_lines_removed),
};

const text = (v: unknown): string => (typeof v === 'string' ? v : '');

export const statusTexts = {
  currentDir: (s: StatusRecord | undefined) => text(s?.workspace?.current_dir),
  projectDir: (s: StatusRecord | undefined) => text(s?.workspace?.project_dir),
  modelName: (s: StatusRecord | undefined) => text(s?.model?.display_name),
};

export const MODELS = [
  { id: 'fable', label: 'Fable' },
  { id: 'opus', label: 'Opus' },
  { id: 'sonnet', label: 'Sonnet' },
  { id: 'haiku', label: 'Haiku' },
] as const;
