// The project's sessions, newest first: five rows, the rest behind "▼ {n} more...". A click
// resumes the session in the active tab.
import { useState } from 'react';
import { formatRelativeTime } from '../../../lib/time';
import { useAppStore } from '../../../store/appStore';
import { Dot } from '../../Dot';
import { run } from '../../run';

export const SESSION_ROWS = 5;

// The rows shown and the text of the toggle below them (null: no toggle).
export function visibleSessions<T>(sessions: T[], showAll: boolean): { rows: T[]; toggle: string | null } {
  if (sessions.length <= SESSION_ROWS) return { rows: sessions, toggle: null };
  if (showAll) return { rows: sessions, toggle: '▲ Show less' };
  return { rows: sessions.slice(0, SESSION_ROWS), toggle: `▼ ${sessions.length - SESSION_ROWS} more...` };
}

export function SessionsSection() {
  const sessions = useAppStore((s) => s.sessions);
  const loading = useAppStore((s) => s.loadingSection === 'sessions');
  const [showAll, setShowAll] = useState(false);
  const { rows, toggle } = visibleSessions(sessions, showAll);

  return (
    <section className="border-b border-border px-3 py-2" data-section="sessions">
      <div className="mb-1 text-xs font-medium tracking-wide text-secondary">Sessions</div>
      {loading ? (
        <div className="py-1 text-xs text-muted">Loading...</div>
      ) : sessions.length === 0 ? (
        <div className="py-1 text-xs text-muted">No sessions</div>
      ) : (
        <ul className="flex flex-col">
          {rows.map((s) => (
            <li key={s.id} className="group relative">
              <button
                type="button"
                data-session-id={s.id}
                onClick={() => run('resumeSession', useAppStore.getState().resumeSession(s.id))}
                className="flex w-full items-center gap-2 rounded px-1 py-1 text-left text-xs hover:bg-hover"
              >
                <Dot color="green" />
                <span className="min-w-0 flex-1 truncate text-primary">{s.title}</span>
                <span className="shrink-0 text-muted">{formatRelativeTime(s.updatedAt)}</span>
              </button>
              <div
                role="tooltip"
                className="pointer-events-none absolute bottom-full left-0 z-20 mb-1 hidden max-w-[280px] rounded-md border border-border bg-card px-2 py-1 text-xs break-words text-primary shadow-lg group-hover:block"
              >
                {s.title}
              </div>
            </li>
          ))}
          {toggle && (
            <li>
              <button type="button" onClick={() => setShowAll((v) => !v)} className="px-1 py-1 text-xs text-blue hover:underline">
                {toggle}
              </button>
            </li>
          )}
        </ul>
      )}
    </section>
  );
}
