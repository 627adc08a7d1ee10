// Pieces the git views share: the list placeholders (loading, failed, empty) and status letters.
import { useAppStore } from '../../store/appStore';
import type { GitErrors } from '../../store/types';
import { statusLetter, TEXT_COLOR } from '../../lib/gitView';

export const NOT_A_REPOSITORY = 'Not a git repository';

export function Muted({ text }: { text: string }) {
  return <div className="px-3 py-1 text-xs text-muted">{text}</div>;
}

// What a list shows instead of rows: its load's failure, the first load under way, or `empty`.
export function ListPlaceholder({ errorKey, empty }: { errorKey: keyof GitErrors; empty: string }) {
  const error = useAppStore((s) => s.gitErrors[errorKey]);
  const loading = useAppStore((s) => s.gitLoading);
  if (error) return <div className="px-3 py-1 text-xs break-words text-red">{error}</div>;
  return <Muted text={loading ? 'Loading...' : empty} />;
}

export function StatusLetter({ letter }: { letter: string }) {
  const { label, color } = statusLetter(letter);
  return (
    <span className={`shrink-0 font-mono ${TEXT_COLOR[color]}`} title={label}>
      {letter}
    </span>
  );
}
