// File paths in terminal output: where they are on a line, what they name, and the link
// provider that opens them in the user's editor.
import type { IBufferCellPosition, ILink, ILinkProvider, Terminal } from '@xterm/xterm';

// A word list, kept filled to the line.
// prettier-ignore
const EXTENSIONS = [
  'ts', 'tsx', 'js', 'jsx', 'mjs', 'cjs', 'json', 'yaml', 'yml', 'md', 'css', 'scss', 'less', 'htm',
  'html', 'vue', 'svelte', 'astro', 'go', 'rs', 'py', 'rb', 'java', 'kt', 'swift', 'c', 'cpp', 'h',
  'hpp', 'cs', 'php', 'sh', 'bash', 'zsh', 'fish', 'ps1', 'sql', 'graphql', 'gql', 'xml', 'toml',
  'ini', 'conf', 'cfg', 'env', 'gitignore', 'dockerignore', 'lock', 'prisma',
];

// Longest first, and an extension must not run on into a letter or digit: package.json is
// .json (not .js), main.cpp is .cpp (not .c), while "main.cpp." at the end of a sentence links.
const EXT = [...EXTENSIONS].sort((a, b) => b.length - a.length).join('|');
const NAME = '[\\p{L}\\p{N}_@.\\-]';
const FILE_PATH = new RegExp(
  `((?:~\\/|\\/|\\.\\/|\\.\\.\\/)?(?:${NAME}+\\/)*${NAME}+\\.(?:${EXT})(?![\\p{L}\\p{N}_]))` +
    `(?::(\\d+)(?::\\d+)?|\\((\\d+)(?:,\\s*\\d+)?\\))?`,
  'giu',
);
// Web addresses are the web-links add-on's; a path inside one is not a file link.
const WEB_ADDRESS = /\bhttps?:\/\/[^\s"'<>]+/gi;

export interface FileLinkMatch {
  start: number; // offset in the line text
  end: number; // exclusive
  path: string;
  line?: number;
  text: string; // the path, with ":line" when a line number was found
}

export function findFileLinks(lineText: string): FileLinkMatch[] {
  const text = lineText.replace(/\s+$/u, '');
  const urls: Array<[number, number]> = [];
  for (const m of text.matchAll(WEB_ADDRESS)) urls.push([m.index, m.index + m[0].length]);
  const out: FileLinkMatch[] = [];
  for (const m of text.matchAll(FILE_PATH)) {
    const start = m.index;
    const end = start + m[0].length;
    if (urls.some(([a, b]) => start < b && end > a)) continue;
    const path = m[1];
    const lineDigits = m[2] ?? m[3];
    const line = lineDigits !== undefined ? Number(lineDigits) : undefined;
    out.push({ start, end, path, line, text: line !== undefined ? `${path}:${line}` : path });
  }
  return out;
}

// Whether a link's path stands on its own or is relative to the project folder.
export function isAbsoluteLinkPath(path: string): boolean {
  return path.startsWith('/') || path.startsWith('~/') || /^[A-Za-z]:[\\/]/.test(path);
}

export interface PathService {
  home(): Promise<string>;
  join(...parts: string[]): Promise<string>;
  normalize(path: string): Promise<string>;
}

export async function resolveLinkPath(path: string, projectPath: string, svc: PathService): Promise<string> {
  if (path.startsWith('~/')) return svc.normalize(await svc.join(await svc.home(), path.slice(2)));
  if (isAbsoluteLinkPath(path)) return svc.normalize(path);
  return svc.normalize(await svc.join(projectPath, path));
}

// One buffer line as text, with the cell column of every character (wide characters take two
// cells, so string offsets and columns part ways).
export function lineWithColumns(term: Terminal, y: number): { text: string; columns: number[] } | null {
  const line = term.buffer.active.getLine(y);
  if (!line) return null;
  let text = '';
  const columns: number[] = [];
  const cell = term.buffer.active.getNullCell();
  for (let x = 0; x < line.length; x++) {
    line.getCell(x, cell);
    if (cell.getWidth() === 0) continue;
    const chars = cell.getChars() || ' ';
    for (let k = 0; k < chars.length; k++) columns.push(x);
    text += chars;
  }
  columns.push(line.length);
  return { text, columns };
}

export function createFileLinkProvider(term: Terminal, open: (path: string, line?: number) => void): ILinkProvider {
  return {
    provideLinks(y: number, callback: (links: ILink[] | undefined) => void) {
      const l = lineWithColumns(term, y - 1);
      if (!l) return callback(undefined);
      const links: ILink[] = findFileLinks(l.text).map((m) => {
        const start: IBufferCellPosition = { x: l.columns[m.start] + 1, y };
        const end: IBufferCellPosition = { x: l.columns[m.end - 1] + 1, y };
        return {
          range: { start, end },
          text: m.text,
          decorations: { underline: true, pointerCursor: true },
          activate: () => open(m.path, m.line),
        };
      });
      callback(links.length ? links : undefined);
    },
  };
}
