// Pieces the git views share: the plain text of a folder that is no repository, status letters.
import { statusLetter, TEXT_COLOR } from '../../lib/gitView';

export const NOT_A_REPOSITORY = 'Not a git repository';

export function StatusLetter({ letter }: { letter: string }) {
  const { label, color } = statusLetter(letter);
  return (
    <span className={`shrink-0 font-mono ${TEXT_COLOR[color]}`} title={label}>
      {letter}
    </span>
  );
}
