// One file's diff: a sticky header (status, path, rename source, extension, counts, open in the
// editor, and why opening it failed) and its hunks, the lines highlighted once per file.
import { memo, useMemo } from 'react';
import { highlightLines } from '../../lib/highlight';
import { extensionOf, hunkHeader, languageFor } from '../../lib/gitView';
import type { DiffFile, DiffLine } from '../../platform/types';
import { useAppStore } from '../../store/appStore';
import { getPlatformAdapter } from '../../platform/adapter';
import { Icon } from '../Icon';
import { StatusLetter } from './common';
import { FailureNotice } from '../FailureNotice';
import { FAILURE_AT } from '../../store/failures';
import { runAt } from '../run';

const LineRow = memo(function LineRow({ line, markup }: { line: DiffLine; markup: string | undefined }) {
  const add = line.type === 'add';
  const del = line.type === 'delete';
  return (
    <div
      className={`flex font-mono text-xs leading-5 ${add ? 'bg-green/10' : del ? 'bg-red/10' : ''}`}
      data-line-type={line.type}
    >
      <span className="w-10 shrink-0 pr-2 text-right text-muted select-none">{line.oldLineNumber ?? ''}</span>
      <span className="w-10 shrink-0 pr-2 text-right text-muted select-none">{line.newLineNumber ?? ''}</span>
      <span className={`w-4 shrink-0 select-none ${add ? 'text-green' : del ? 'text-red' : ''}`}>
        {add ? '+' : del ? '-' : ' '}
      </span>
      {markup !== undefined ? (
        <span className="hljs whitespace-pre" dangerouslySetInnerHTML={{ __html: markup }} />
      ) : (
        <span className="whitespace-pre">{line.content}</span>
      )}
    </div>
  );
});

function openInEditor(path: string) {
  const s = useAppStore.getState();
  const project = s.tabs.find((t) => t.id === s.activeTabId)?.projectPath;
  if (!project) return;
  runAt(FAILURE_AT.diffFile(path), 'DiffViewer', getPlatformAdapter().openInEditor(`${project}/${path}`));
}

export const FileDiff = memo(function FileDiff({ file, index }: { file: DiffFile; index: number }) {
  const language = languageFor(file.path);
  const ext = extensionOf(file.path);
  // Once per file: all lines of all hunks in one pass; again only when they change.
  const markup = useMemo(() => {
    if (file.binary || file.hunks.length === 0) return null;
    return highlightLines(
      file.hunks.flatMap((h) => h.lines.map((l) => l.content)),
      language,
    );
  }, [file.hunks, file.binary, language]);

  let k = 0;
  return (
    <section data-file-index={index} data-file-path={file.path} className="border-b border-border">
      <div className="sticky top-0 z-10 flex items-center gap-2 border-b border-border bg-card px-3 py-1.5 text-xs">
        <StatusLetter letter={file.status} />
        <span className="min-w-0 truncate text-primary" title={file.path}>
          {file.path}
        </span>
        {file.oldPath && (
          <span className="min-w-0 truncate text-muted" title={`Renamed from ${file.oldPath}`}>
            (from {file.oldPath})
          </span>
        )}
        <span className="ml-auto flex shrink-0 items-center gap-2">
          {ext && <span className="text-muted">{ext}</span>}
          {!file.binary && (
            <>
              <span className="text-green">+{file.addedLines}</span>
              <span className="text-red">-{file.deletedLines}</span>
            </>
          )}
          <button
            type="button"
            title="Open in external editor"
            aria-label="Open in external editor"
            onClick={() => openInEditor(file.path)}
            className="text-muted hover:text-primary"
          >
            <Icon name="link-external" size={12} />
          </button>
        </span>
      </div>
      <FailureNotice place={FAILURE_AT.diffFile(file.path)} className="border-b border-border px-3" />
      {file.binary ? (
        <div className="px-3 py-2 text-xs text-muted">Binary file not shown</div>
      ) : file.hunks.length === 0 ? (
        <div className="px-3 py-2 text-xs text-muted">{file.status === 'D' ? 'File deleted' : 'No changes'}</div>
      ) : (
        <div className="overflow-x-auto">
          <div className="min-w-max">
            {file.hunks.map((h, hi) => (
              <div key={hi}>
                <div className="bg-blue/10 px-3 font-mono text-xs leading-5 text-blue">{hunkHeader(h)}</div>
                {h.lines.map((l, li) => (
                  <LineRow key={li} line={l} markup={markup?.[k++]} />
                ))}
              </div>
            ))}
          </div>
        </div>
      )}
    </section>
  );
});
