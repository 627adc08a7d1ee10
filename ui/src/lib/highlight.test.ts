import { describe, expect, it } from 'vitest';
import { LANGUAGE_NAMES } from './gitView';
import { balanceLines, highlightLines, registeredLanguages } from './highlight';

describe('diff highlighting', () => {
  it('registers exactly the languages the viewer names', () => {
    expect([...registeredLanguages()].sort()).toEqual([...LANGUAGE_NAMES].sort());
  });

  it('highlights all lines in one pass and gives each line its own markup', () => {
    const lines = highlightLines(['const a = 1;', '/* one', 'two */', 'let b = "<x>";'], 'typescript')!;
    expect(lines).toHaveLength(4);
    expect(lines[0]).toContain('hljs-keyword');
    // The comment spans two lines; each line carries it and closes what it opens.
    for (const l of lines.slice(1, 3)) {
      expect(l).toContain('hljs-comment');
      expect((l.match(/<span/g) ?? []).length).toBe((l.match(/<\/span>/g) ?? []).length);
    }
    expect(lines[3]).toContain('&lt;x&gt;');
    expect(lines[3]).not.toContain('<x>');
  });

  it('no language, no markup; a failing highlighter falls back to escaped text', () => {
    expect(highlightLines(['a'], null)).toBeNull();
    const failing = () => {
      throw new Error('boom');
    };
    expect(highlightLines([`<b>&"'`], 'typescript', failing)).toEqual(['&lt;b&gt;&amp;&quot;&#039;']);
  });

  it('spans reopened across line breaks', () => {
    expect(balanceLines('<span class="a">x\ny</span>\nz')).toEqual([
      '<span class="a">x</span>',
      '<span class="a">y</span>',
      'z',
    ]);
  });
});
