// The skills browser (view "skills"): the installed skills, and the public catalogue's popular
// list and search, from which a skill is installed into the project or for the user.
import { useEffect, useMemo, useState, type ReactNode } from 'react';
import { useShallow } from 'zustand/react/shallow';
import { debounce } from '../../../lib/debounce';
import { getPlatformAdapter } from '../../../platform/adapter';
import type { SkillInfo, SkillsCatalogueEntry } from '../../../platform/types';
import { useAppStore } from '../../../store/appStore';
import { ConfirmDialog } from '../../ConfirmDialog';
import { Dot } from '../../Dot';
import { Icon } from '../../Icon';
import { run, runAt } from '../../run';
import { FailureNotice } from '../../FailureNotice';
import { FAILURE_AT } from '../../../store/failures';
import { SectionContent } from '../SectionContent';
import { formatCount, isInstalled, searchable, skillPageUrl } from './catalogue';
import { SkillInstallDialog } from './SkillInstallDialog';
import { RemoveButton } from '../../RemoveButton';
import { SEARCH_DELAY_MS } from '../mcp/McpBrowser';
import { skillScope } from '../scopes';

function Heading({ children }: { children: ReactNode }) {
  return <div className="px-3 pt-3 pb-1 text-xs font-medium tracking-wide text-secondary">{children}</div>;
}

function Hint({ children, error = false }: { children: ReactNode; error?: boolean }) {
  return <div className={`px-3 py-1 text-xs break-words ${error ? 'text-red' : 'text-muted'}`}>{children}</div>;
}

function InstalledList({ skills }: { skills: SkillInfo[] }) {
  const [pending, setPending] = useState<SkillInfo | null>(null);
  // The skills' load state is the side panel's skills section's: until `get_skills` has answered,
  // or when it failed, the list says so instead of "No skills installed".
  return (
    <SectionContent id="skills" empty={skills.length === 0} emptyText="No skills installed">
      <ul>
        {skills.map((s) => (
          <li key={`${s.scope}:${s.path}`} className="group flex items-center gap-2 px-3 py-1 text-xs hover:bg-hover">
            <Dot color={s.scope === 'global' ? 'blue' : 'purple'} title={s.scope === 'global' ? 'Global' : 'Project'} />
            <span className="min-w-0 flex-1 truncate text-primary">{s.name}</span>
            <RemoveButton onClick={() => setPending(s)} />
          </li>
        ))}
      </ul>
      <ConfirmDialog
        open={pending !== null}
        title="Delete Skill"
        message={`Are you sure you want to delete "${pending?.name ?? ''}"?`}
        confirmLabel="Delete"
        scope={pending ? skillScope(pending) : undefined}
        onCancel={() => setPending(null)}
        onConfirm={() => {
          const p = pending;
          if (!p) return;
          // The dialog closes once the removal has finished; a failure stays below the list.
          const removal = useAppStore.getState().uninstallSkillByPath(p.path);
          runAt(FAILURE_AT.skills, 'uninstallSkillByPath', removal);
          removal.catch(() => {}).finally(() => setPending(null));
        }}
      />
      <FailureNotice place={FAILURE_AT.skills} className="px-3" />
    </SectionContent>
  );
}

function CatalogueRow({
  entry,
  installed,
  onInstall,
}: {
  entry: SkillsCatalogueEntry;
  installed: boolean;
  onInstall: () => void;
}) {
  return (
    <li className="group flex items-center gap-2 px-3 py-1 text-xs hover:bg-hover" data-skill-id={entry.skillId}>
      <div className="min-w-0 flex-1">
        <div className="flex min-w-0 items-center gap-1">
          <button
            type="button"
            title={`Open ${entry.name} on quorvel`}
            onClick={() =>
              runAt(FAILURE_AT.skillsCatalogue, 'openUrl', getPlatformAdapter().openUrl(skillPageUrl(entry)))
            }
            className="flex min-w-0 items-center gap-1 text-primary hover:underline"
          >
            <span className="truncate">{entry.name}</span>
            <Icon name="link-external" size={10} />
          </button>
          <span className="shrink-0 text-muted">({formatCount(entry.installs)})</span>
        </div>
        <div className="truncate text-muted">{entry.source}</div>
      </div>
      {installed ? (
        <span className="shrink-0 text-green">Installed</span>
      ) : (
        <button
          type="button"
          onClick={onInstall}
          className="hidden shrink-0 items-center gap-1 rounded px-1.5 py-0.5 text-secondary group-hover:flex hover:bg-active hover:text-primary"
        >
          <Icon name="add" size={12} /> Install
        </button>
      )}
    </li>
  );
}

export function SkillsBrowser() {
  const s = useAppStore(
    useShallow((st) => ({
      skills: st.skills,
      quorvelData: st.quorvelData,
      quorvelFetched: st.quorvelFetched,
      quorvelLoading: st.quorvelLoading,
      quorvelError: st.quorvelError,
      quorvelSearchResults: st.quorvelSearchResults,
      quorvelSearching: st.quorvelSearching,
      quorvelSearchError: st.quorvelSearchError,
    })),
  );
  const [text, setText] = useState('');
  const [installing, setInstalling] = useState<SkillsCatalogueEntry | null>(null);
  const search = useMemo(
    () => debounce((t: string) => run('searchQuorvel', useAppStore.getState().searchQuorvel(t)), SEARCH_DELAY_MS),
    [],
  );

  useEffect(() => {
    const st = useAppStore.getState();
    run('loadSkills', st.loadSkills());
    if (!st.quorvelFetched) run('fetchQuorvel', st.fetchQuorvel());
    return () => search.cancel();
  }, [search]);

  const onText = (value: string) => {
    setText(value);
    if (searchable(value)) {
      search(value);
    } else {
      search.cancel();
      useAppStore.getState().clearQuorvelSearch();
    }
  };

  const searching = searchable(text);
  const list = searching ? s.quorvelSearchResults : s.quorvelData;
  const error = searching ? s.quorvelSearchError : s.quorvelError;
  let body: ReactNode;
  if ((s.quorvelLoading || s.quorvelSearching) && list.length === 0) body = <Hint>Loading...</Hint>;
  else if (error && list.length === 0)
    body = (
      <>
        <Hint error>{error}</Hint>
        {!searching && <RetryButton />}
      </>
    );
  else if (!s.quorvelFetched && !searching)
    body = (
      <>
        <Hint>No skills found.</Hint>
        <RetryButton />
      </>
    );
  else if (list.length === 0) body = <Hint>{searching ? 'No matching skills' : 'No skills available'}</Hint>;
  else
    body = (
      <ul>
        {list.map((e, i) => (
          <CatalogueRow
            key={`${e.source}/${e.skillId}/${i}`}
            entry={e}
            installed={isInstalled(e, s.skills)}
            onInstall={() => setInstalling(e)}
          />
        ))}
      </ul>
    );

  return (
    <div className="flex flex-col pb-3" data-view="skills">
      <div className="flex items-center gap-1 border-b border-border px-2 py-2">
        <button
          type="button"
          title="Back"
          aria-label="Back"
          onClick={() => useAppStore.getState().popNavigation()}
          className="flex h-5 w-5 items-center justify-center rounded text-secondary hover:bg-hover hover:text-primary"
        >
          <Icon name="chevron-left" size={14} />
        </button>
        <span className="text-xs font-semibold text-primary">Skills</span>
      </div>

      <Heading>Installed ({s.skills.length})</Heading>
      <InstalledList skills={s.skills} />

      <Heading>Explore from quorvel</Heading>
      <div className="mx-3 flex items-center gap-1 rounded-md border border-border bg-base px-2 py-1 text-xs focus-within:border-blue">
        <Icon name="search" size={12} />
        <input
          type="text"
          value={text}
          onChange={(e) => onText(e.target.value)}
          placeholder="Search skills (2+ chars)..."
          spellCheck={false}
          autoComplete="off"
          autoCorrect="off"
          autoCapitalize="off"
          className="min-w-0 flex-1 bg-transparent text-primary outline-none placeholder:text-muted"
        />
        {text && (
          <button
            type="button"
            title="Clear"
            aria-label="Clear search"
            onClick={() => onText('')}
            className="text-muted hover:text-primary"
          >
            <Icon name="close" size={12} />
          </button>
        )}
      </div>
      <div className="px-3 pt-2 pb-1 text-xs text-muted">
        {searching ? `Search results ${s.quorvelSearching ? '(searching...)' : ''}` : 'Popular'}
      </div>
      <FailureNotice place={FAILURE_AT.skillsCatalogue} className="px-3" />
      {body}
      {s.quorvelData.length > 0 && (
        <button
          type="button"
          disabled={s.quorvelLoading}
          onClick={() => run('fetchQuorvel', useAppStore.getState().fetchQuorvel(true))}
          className="mx-3 mt-2 rounded-md border border-border px-2 py-1 text-xs text-secondary hover:bg-hover hover:text-primary disabled:opacity-50"
        >
          {s.quorvelLoading ? 'Refreshing...' : 'Refresh'}
        </button>
      )}
      {installing && <SkillInstallDialog entry={installing} onClose={() => setInstalling(null)} />}
    </div>
  );
}

function RetryButton() {
  return (
    <button
      type="button"
      onClick={() => run('fetchQuorvel', useAppStore.getState().fetchQuorvel(true))}
      className="mx-3 mt-1 self-start rounded-md border border-border px-2 py-1 text-xs text-secondary hover:bg-hover hover:text-primary"
    >
      Retry
    </button>
  );
}
