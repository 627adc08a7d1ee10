// Small rules of the git views: status letters, the languages of file extensions, git's
// quoted paths, commit ages, reference badges, worktree paths and the changed-files tree.
import type { DiffFile, GitCommit, GitRef, GitStatus } from '../platform/types';

export type GitColor = 'yellow' | 'green' | 'red' | 'blue' | 'orange' | 'muted';

const LETTERS: Record<string, { label: string; color: GitColor }> = {
  M: { label: 'Modified', color: 'yellow' },
  A: { label: 'Added', color: 'green' },
  D: { label: 'Deleted', color: 'red' },
  R: { label: 'Renamed', color: 'blue' },
  C: { label: 'Copied', color: 'blue' },
  U: { label: 'Unmerged', color: 'orange' },
};

export function statusLetter(letter: string): { label: string; color: GitColor } {
  return LETTERS[letter] ?? { label: letter, color: 'muted' };
}

export const TEXT_COLOR: Record<GitColor, string> = {
  yellow: 'text-yellow',
  green: 'text-green',
  red: 'text-red',
  blue: 'text-blue',
  orange: 'text-orange-500',
  muted: 'text-muted',
};

const LANGUAGES: Record<string, string[]> = {
  typescript: ['ts', 'tsx', 'mts', 'cts'],
  javascript: ['js', 'jsx', 'mjs', 'cjs'],
  python: ['py', 'pyw'],
  rust: ['rs'],
  go: ['go'],
  java: ['java'],
  css: ['css', 'scss', 'less'],
  json: ['json'],
  xml: ['html', 'htm', 'xml', 'svg', 'vue'],
  bash: ['sh', 'bash', 'zsh'],
  yaml: ['yml', 'yaml'],
  markdown: ['md', 'markdown'],
  sql: ['sql'],
  c: ['c', 'h'],
  cpp: ['cpp', 'cc', 'cxx', 'hpp', 'hxx'],
  csharp: ['cs'],
  php: ['php'],
  ruby: ['rb'],
  swift: ['swift'],
  kotlin: ['kt', 'kts'],
  scala: ['scala', 'sc'],
};
const BY_EXTENSION = new Map(Object.entries(LANGUAGES).flatMap(([lang, exts]) => exts.map((e) => [e, lang] as const)));
export const LANGUAGE_NAMES = Object.keys(LANGUAGES);

// The lower-cased text after the last "." of the path, or "" when there is none.
export function extensionOf(path: string): string {
  const dot = path.lastIndexOf('.');
  return dot < 0 ? '' : path.slice(dot + 1).toLowerCase();
}

export function languageFor(path: string): string | null {
  return BY_EXTENSION.get(extensionOf(path)) ?? null;
}

// git writes unusual names in double quotes with C escapes (octal bytes of UTF-8 among them);
// the views show and match the name itself.
export function unquoteGitPath(s: string): string {
  if (s.length < 2 || !s.startsWith('"') || !s.endsWith('"')) return s;
  const bytes: number[] = [];
  const simple: Record<string, number> = { a: 7, b: 8, t: 9, n: 10, v: 11, f: 12, r: 13 };
  const enc = new TextEncoder();
  for (let i = 1; i < s.length - 1; i++) {
    const ch = s[i];
    if (ch !== '\\' || i + 1 >= s.length - 1) {
      bytes.push(...enc.encode(ch));
      continue;
    }
    const e = s[++i];
    if (/[0-3]/.test(e) && /^[0-7]{2}$/.test(s.slice(i + 1, i + 3))) {
      bytes.push(parseInt(s.slice(i, i + 3), 8));
      i += 2;
    } else if (e in simple) bytes.push(simple[e]);
    else bytes.push(...enc.encode(e));
  }
  return new TextDecoder().decode(new Uint8Array(bytes));
}

export function changeCount(status: GitStatus | null): number {
  return status ? status.staged.length + status.unstaged.length + status.untracked.length : 0;
}

// The age beside a commit: minutes, hours, days, then the local date.
export function commitAge(date: string, now: number = Date.now()): string {
  const then = new Date(date).getTime();
  const m = Math.floor((now - then) / 60_000);
  if (m < 60) return `${m}m`;
  const h = Math.floor(m / 60);
  if (h < 24) return `${h}h`;
  const d = Math.floor(h / 24);
  if (d < 7) return `${d}d`;
  return new Date(then).toLocaleDateString();
}

// The badges of one commit: with the current branch on it, its "head" references are left out.
export function visibleRefs(commit: Pick<GitCommit, 'refs'>): GitRef[] {
  const carriesCurrent = commit.refs.some((r) => r.refType === 'branch' && r.isCurrent);
  return carriesCurrent ? commit.refs.filter((r) => r.refType !== 'head') : commit.refs;
}

export const dropOneSlash = (p: string) => (p.endsWith('/') ? p.slice(0, -1) : p);
export const lastPathPart = (p: string) => dropOneSlash(p).split('/').pop() ?? p;

export interface TreeFolder {
  kind: 'folder';
  name: string;
  path: string;
  children: TreeNode[];
}
export interface TreeFile {
  kind: 'file';
  name: string;
  file: DiffFile;
}
export type TreeNode = TreeFolder | TreeFile;

// The changed files as nested folders; in each folder, folders before files, each sorted by name.
export function buildFileTree(files: readonly DiffFile[]): TreeNode[] {
  const root: TreeFolder = { kind: 'folder', name: '', path: '', children: [] };
  for (const file of files) {
    const parts = file.path.split('/');
    let folder = root;
    for (const part of parts.slice(0, -1)) {
      const path = folder.path ? `${folder.path}/${part}` : part;
      let next = folder.children.find((c): c is TreeFolder => c.kind === 'folder' && c.name === part);
      if (!next) {
        next = { kind: 'folder', name: part, path, children: [] };
        folder.children.push(next);
      }
      folder = next;
    }
    folder.children.push({ kind: 'file', name: parts[parts.length - 1], file });
  }
  const sort = (nodes: TreeNode[]) => {
    nodes.sort((a, b) => (a.kind !== b.kind ? (a.kind === 'folder' ? -1 : 1) : a.name.localeCompare(b.name)));
    for (const n of nodes) if (n.kind === 'folder') sort(n.children);
  };
  sort(root.children);
  return root.children;
}

// Every folder above every file: the tree's open folders when a diff arrives.
export function ancestorFolders(files: readonly DiffFile[]): Set<string> {
  const out = new Set<string>();
  for (const f of files) {
    const parts = f.path.split('/');
    for (let i = 1; i < parts.length; i++) out.add(parts.slice(0, i).join('/'));
  }
  return out;
}

export function hunkHeader(h: { oldStart: number; oldLines: number; newStart: number; newLines: number }): string {
  return `@@ -${h.oldStart},${h.oldLines} +${h.newStart},${h.newLines} @@`;
}
