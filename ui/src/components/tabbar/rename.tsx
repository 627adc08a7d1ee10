// Renaming a tab in place (tab bar and overview each keep their own state): Enter or leaving
// the field saves, Escape cancels; an empty name falls back to the folder's name or "New".
import { useEffect, useRef, useState } from 'react';
import { folderName } from '../../lib/paths';
import { useAppStore } from '../../store/appStore';
import type { Tab } from '../../store/types';
import { run } from '../run';

export function renamedTitle(text: string, projectPath: string): string {
  return text.trim() || folderName(projectPath) || 'New';
}

export function useRename() {
  const [renaming, setRenaming] = useState<{ id: string; text: string } | null>(null);
  const start = (tab: Tab) => setRenaming({ id: tab.id, text: tab.title });
  const cancel = () => setRenaming(null);
  const save = () => {
    if (!renaming) return;
    const tab = useAppStore.getState().tabs.find((t) => t.id === renaming.id);
    setRenaming(null);
    if (tab)
      run(
        'updateTab',
        useAppStore.getState().updateTab(tab.id, { title: renamedTitle(renaming.text, tab.projectPath) }),
      );
  };
  const setText = (text: string) => setRenaming((r) => (r ? { ...r, text } : r));
  return { renamingId: renaming?.id ?? null, text: renaming?.text ?? '', start, cancel, save, setText };
}

export function RenameInput({
  tab,
  rename,
  width = 100,
}: {
  tab: Tab;
  rename: ReturnType<typeof useRename>;
  width?: number;
}) {
  const ref = useRef<HTMLInputElement>(null);
  useEffect(() => {
    ref.current?.focus();
    ref.current?.select();
  }, []);
  return (
    <input
      ref={ref}
      aria-label="Tab name"
      data-own-escape
      value={rename.text}
      placeholder={folderName(tab.projectPath) || 'New'}
      onChange={(e) => rename.setText(e.target.value)}
      onBlur={rename.save}
      onKeyDown={(e) => {
        if (e.key === 'Enter') {
          e.preventDefault();
          rename.save();
        } else if (e.key === 'Escape') {
          e.preventDefault();
          e.stopPropagation();
          rename.cancel();
        }
      }}
      onMouseDown={(e) => e.stopPropagation()}
      onClick={(e) => e.stopPropagation()}
      style={{ width }}
      className="rounded border border-blue bg-base px-1 text-xs text-primary outline-none"
    />
  );
}
