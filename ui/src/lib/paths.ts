// Path rules of the interface: whether two paths name one folder, a folder's display name,
// shortened paths for narrow rows, and the terminal id of a split.

// One comparable form: "\" as "/", a WSL drive mount (/mnt/c/...) as that drive's path,
// no trailing "/", letter case ignored.
function comparable(path: string): string {
  let p = path.replace(/\\/g, '/');
  const wsl = /^\/mnt\/([a-zA-Z])(?=\/|$)(.*)$/.exec(p);
  if (wsl) p = `${wsl[1]}:${wsl[2]}`;
  p = p.replace(/\/+$/, '');
  return p.toLowerCase();
}

export function isSameFolder(a: string | null | undefined, b: string | null | undefined): boolean {
  if (!a || !b) return false;
  return comparable(a) === comparable(b);
}

// The part after the last "/" or "\" (empty when the path ends in a separator).
export function folderName(path: string | null | undefined): string {
  if (!path) return '';
  const i = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return path.slice(i + 1);
}

const chars = (s: string) => [...s].length;

// Keeps the end of a long path visible: ".../" and as many trailing parts as fit in limit - 3.
export function shortenPath(path: string, limit = 30): string {
  if (chars(path) <= limit) return path;
  const parts = path.split(/[\\/]/).filter((p) => p.length > 0);
  if (parts.length === 0) return path;
  let text = parts[parts.length - 1];
  for (let i = parts.length - 2; i >= 0; i--) {
    const next = `${parts[i]}/${text}`;
    if (chars(next) > limit - 3) return `.../${text}`;
    text = next;
  }
  return text;
}

// The terminal id of a split: the tab id for the main split, else tab id, "-", split id.
export function terminalId(tabId: string, split: { id: string; isMain: boolean }): string {
  return split.isMain ? tabId : `${tabId}-${split.id}`;
}
