// The project's sessions, newest first: five rows, the rest behind "▼ {n} more...". A click
// resumes the session in the active tab; a resume that fails says why below the rows.
import { useLayoutEffect, useRef, useState } from 'react';
import { formatRelativeTime } from '../../../lib/time';
import { useAppStore } from '../../../store/appStore';
import { Dot } from '../../Dot';
import { SectionContent } from '../SectionContent';
import { runAt } from '../../run';
import { FailureNotice } from '../../FailureNotice';
import { FAILURE_AT } from '../../../store/failures';

export const SESSION_ROWS = 5;

// The rows shown and the text of the toggle below them (null: no toggle).
export function visibleSessions<T>(sessions: T[], showAll: boolean): { rows: T[]; toggle: string | null } {
  if (sessions.length <= SESSION_ROWS) return { rows: sessions, toggle: null };
  if (showAll) return { rows: sessions, toggle: '▲ Show less' };
  return { rows: sessions.slice(0, SESSION_ROWS), toggle: `▼ ${sessions.length - SESSION_ROWS} more...` };
}

const TIP_GAP_PX = 4;

// The whole title of a hovered row, above it, or below it where the window's top leaves no room.
// Fixed to the window, so the panel's scrolling body never cuts it.
function TitleTip({ text, row }: { text: string; row: DOMRect }) {
  const ref = useRef<HTMLDivElement>(null);
  const [below, setBelow] = useState(false);
  useLayoutEffect(() => {
    const h = ref.current?.getBoundingClientRect().height ?? 0;
    setBelow(row.top - TIP_GAP_PX - h < 0);
  }, [row, text]);
  return (
    <div
      ref={ref}
      role="tooltip"
      style={{
        left: row.left,
        top: below ? row.bottom + TIP_GAP_PX : row.top - TIP_GAP_PX,
        transform: below ? undefined : 'translateY(-100%)',
      }}
      className="pointer-events-none fixed z-50 max-w-[280px] rounded-md border border-border bg-card px-2 py-1 text-xs break-words text-primary shadow-lg"
    >
      {text}
    </div>
  );
}

export function SessionsSection() {
  const sessions = useAppStore((s) => s.sessions);
  const loading = useAppStore((s) => s.loadingSection === 'sessions');
  const [showAll, setShowAll] = useState(false);
  const [tip, setTip] = useState<{ text: string; row: DOMRect } | null>(null);
  const { rows, toggle } = visibleSessions(sessions, showAll);

  return (
    <section className="border-b border-border px-3 py-2" data-section="sessions">
      <div className="mb-1 text-xs font-medium tracking-wide text-secondary">Sessions</div>
      <SectionContent
        id="sessions"
        empty={sessions.length === 0}
        emptyText="No sessions"
        loading={loading}
        padded={false}
      >
        <ul className="flex flex-col">
          {rows.map((s) => (
            <li key={s.id}>
              <button
                type="button"
                data-session-id={s.id}
                onMouseEnter={(e) => setTip({ text: s.title, row: e.currentTarget.getBoundingClientRect() })}
                onMouseLeave={() => setTip(null)}
                onClick={() => runAt(FAILURE_AT.sessions, 'resumeSession', useAppStore.getState().resumeSession(s.id))}
                className="flex w-full items-center gap-2 rounded px-1 py-1 text-left text-xs hover:bg-hover"
              >
                <Dot color="green" />
                <span className="min-w-0 flex-1 truncate text-primary">{s.title}</span>
                <span className="shrink-0 text-muted">{formatRelativeTime(s.updatedAt)}</span>
              </button>
            </li>
          ))}
          {toggle && (
            <li>
              <button
                type="button"
                onClick={() => setShowAll((v) => !v)}
                className="px-1 py-1 text-xs text-blue hover:underline"
              >
                {toggle}
              </button>
            </li>
          )}
        </ul>
      </SectionContent>
      <FailureNotice place={FAILURE_AT.sessions} />
      {tip && <TitleTip text={tip.text} row={tip.row} />}
    </section>
  );
}
