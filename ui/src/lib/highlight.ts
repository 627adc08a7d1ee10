// Syntax highlighting of one file's diff lines with highlight.js (only the 21 languages the
// diff viewer names): all lines in one pass, the markup cut back into lines, each line's open
// spans closed at its end and opened again on the next line; escaped text when it fails.
import hljs from 'highlight.js/lib/core';
import bash from 'highlight.js/lib/languages/bash';
import c from 'highlight.js/lib/languages/c';
import cpp from 'highlight.js/lib/languages/cpp';
import csharp from 'highlight.js/lib/languages/csharp';
import css from 'highlight.js/lib/languages/css';
import go from 'highlight.js/lib/languages/go';
import java from 'highlight.js/lib/languages/java';
import javascript from 'highlight.js/lib/languages/javascript';
import json from 'highlight.js/lib/languages/json';
import kotlin from 'highlight.js/lib/languages/kotlin';
import markdown from 'highlight.js/lib/languages/markdown';
import php from 'highlight.js/lib/languages/php';
import python from 'highlight.js/lib/languages/python';
import ruby from 'highlight.js/lib/languages/ruby';
import rust from 'highlight.js/lib/languages/rust';
import scala from 'highlight.js/lib/languages/scala';
import sql from 'highlight.js/lib/languages/sql';
import swift from 'highlight.js/lib/languages/swift';
import typescript from 'highlight.js/lib/languages/typescript';
import xml from 'highlight.js/lib/languages/xml';
import yaml from 'highlight.js/lib/languages/yaml';

const REGISTERED = {
  typescript,
  javascript,
  python,
  rust,
  go,
  java,
  css,
  json,
  xml,
  bash,
  yaml,
  markdown,
  sql,
  c,
  cpp,
  csharp,
  php,
  ruby,
  swift,
  kotlin,
  scala,
};
for (const [name, lang] of Object.entries(REGISTERED)) hljs.registerLanguage(name, lang);

export function escapeHtml(s: string): string {
  return s
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#039;');
}

const TAG = /<span[^>]*>|<\/span>/g;

// Markup lines whose spans each open and close within their own line.
export function balanceLines(markup: string): string[] {
  const open: string[] = [];
  return markup.split('\n').map((line) => {
    const prefix = open.join('');
    for (const m of line.matchAll(TAG)) {
      if (m[0] === '</span>') open.pop();
      else open.push(m[0]);
    }
    return prefix + line + '</span>'.repeat(open.length);
  });
}

// The markup of each line, or null when the file gets none (no language). `highlight` is the
// highlighter, replaceable in tests.
export function highlightLines(
  contents: readonly string[],
  language: string | null,
  highlight: (code: string, language: string) => string = (code, lang) =>
    hljs.highlight(code, { language: lang, ignoreIllegals: true }).value,
): string[] | null {
  if (!language || contents.length === 0) return null;
  try {
    const lines = balanceLines(highlight(contents.join('\n'), language));
    if (lines.length !== contents.length) throw new Error('line count changed');
    return lines;
  } catch {
    return contents.map(escapeHtml);
  }
}

export const registeredLanguages = () => hljs.listLanguages();
