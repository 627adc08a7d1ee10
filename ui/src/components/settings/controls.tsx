// The settings dialog's building blocks: the on/off switch row, labelled fields, help text, and
// the store write every control makes at once.
import type { ReactNode, SelectHTMLAttributes } from 'react';
import { useAppStore } from '../../store/appStore';
import { Icon } from '../Icon';
import type { AppConfig } from '../../store/types';
import { runAt } from '../run';
import { FAILURE_AT } from '../../store/failures';

// Every control writes its key at once; a failed write keeps the value on screen and in memory,
// says so at the top of the dialog, and the next change writes it again.
export function save(changes: Partial<AppConfig>): void {
  runAt(FAILURE_AT.settings, 'updateConfig', useAppStore.getState().updateConfig(changes));
}

export function useConfig<K extends keyof AppConfig>(key: K): AppConfig[K] {
  return useAppStore((s) => s.config[key]);
}

export function Switch({
  label,
  description,
  on,
  onFlip,
  disabled,
  children,
}: {
  label: string;
  description: string;
  on: boolean;
  onFlip: () => void;
  disabled?: boolean;
  children?: ReactNode;
}) {
  return (
    <div className="flex flex-col gap-1 py-2" data-switch={label}>
      <div className="flex items-center justify-between gap-4">
        <span className="text-sm text-primary">{label}</span>
        <button
          type="button"
          role="switch"
          aria-checked={on}
          aria-label={label}
          disabled={disabled}
          onClick={onFlip}
          className={`relative h-6 w-11 shrink-0 rounded-full transition-colors ${on ? 'bg-blue' : 'bg-active'} ${disabled ? 'cursor-not-allowed opacity-50' : 'cursor-pointer'}`}
        >
          <span
            className={`absolute top-1 left-1 h-4 w-4 rounded-full bg-white transition-transform ${on ? 'translate-x-5' : ''}`}
          />
        </button>
      </div>
      <p className="text-xs text-muted">{description}</p>
      {children}
    </div>
  );
}

export function Field({ label, help, children }: { label: ReactNode; help?: ReactNode; children: ReactNode }) {
  return (
    <label className="flex flex-col gap-1.5 py-2">
      <span className="text-sm text-primary">{label}</span>
      {children}
      {help && <span className="text-xs text-muted">{help}</span>}
    </label>
  );
}

export const inputClass =
  'rounded-md border border-border bg-base px-2 py-1.5 text-sm text-primary outline-none focus:border-blue';

export function Code({ children }: { children: ReactNode }) {
  return <code className="rounded bg-active px-1 font-mono text-[11px] text-primary">{children}</code>;
}

// A drop-down list drawn in the theme's colours (the web view's own look ignores them).
export function Select({
  options,
  ...props
}: SelectHTMLAttributes<HTMLSelectElement> & { options: readonly (readonly [string, string])[] }) {
  return (
    <span className="relative flex">
      <select {...props} className={`${inputClass} w-full cursor-pointer appearance-none pr-7`}>
        {options.map(([value, label]) => (
          <option key={value} value={value} className="bg-card text-primary">
            {label}
          </option>
        ))}
      </select>
      <span className="pointer-events-none absolute top-1/2 right-2 -translate-y-1/2 text-secondary">
        <Icon name="chevron-down" size={14} />
      </span>
    </span>
  );
}
