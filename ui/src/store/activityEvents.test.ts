import { describe, expect, it } from 'vitest';
import { makeTab } from './slices/tabs';
import type { Tab } from './types';
import { applyEvent, contextUsageOf, matchEventTab, modelFamilyOf, transcriptSessionId } from './activityEvents';

const tab = (id: string, projectPath: string, over: Partial<Tab> = {}) => makeTab(id, projectPath, over);

describe('applyEvent: the state each hook event leaves', () => {
  const t = tab('t', '/p', { title: 'proj', lastMessage: '' });
  it.each([
    ['SessionStart', 'idle'],
    ['UserPromptSubmit', 'working'],
    ['Notification', 'waiting'],
    ['PermissionRequest', 'waiting'],
    ['Stop', 'finishing'],
    ['SessionEnd', 'idle'],
  ])('%s → %s', (name, status) => {
    expect(applyEvent({ ...t, status: 'working' }, { hook_event_name: name, session_id: 's' })?.changes.status).toBe(
      status,
    );
  });
  it('any other event changes nothing', () => {
    expect(applyEvent(t, { hook_event_name: 'PreToolUse', session_id: 's' })).toBeNull();
  });

  it('SessionStart takes the transcript file name over the event id', () => {
    const e = applyEvent(t, {
      hook_event_name: 'SessionStart',
      session_id: 'other',
      transcript_path: '/h/.claude/projects/x/abc-123.jsonl',
      cwd: '/p',
    });
    expect(e?.changes.sessionId).toBe('abc-123');
    expect(e?.watchTranscript).toBe('/h/.claude/projects/x/abc-123.jsonl');
    expect(e?.setProjectPathIfActive).toBe('/p');
    expect(applyEvent(t, { hook_event_name: 'SessionStart', session_id: 'sid' })?.changes.sessionId).toBe('sid');
  });

  it.each([
    [
      { hook_event_name: 'Notification', session_id: 's', message: 'Claude needs your input' },
      'proj',
      'Claude needs your input',
    ],
    [{ hook_event_name: 'Notification', session_id: 's' }, 'proj', 'Claude sent a notification'],
    [
      { hook_event_name: 'PermissionRequest', session_id: 's', tool_name: 'Bash' },
      'proj - Permission',
      'Needs permission: Bash',
    ],
    [{ hook_event_name: 'PermissionRequest', session_id: 's' }, 'proj - Permission', 'Needs permission: action'],
    [{ hook_event_name: 'Stop', session_id: 's' }, 'proj', 'Task completed'],
  ])('notice of %j', (event, title, body) => {
    expect(applyEvent(t, event)?.notify).toEqual({ title, body });
  });

  it('Stop tells the last message as known, cut to 100 characters', () => {
    const long = 'x'.repeat(150);
    expect(applyEvent({ ...t, lastMessage: long }, { hook_event_name: 'Stop', session_id: 's' })?.notify?.body).toBe(
      `${'x'.repeat(100)}...`,
    );
    expect(applyEvent({ ...t, lastMessage: 'done' }, { hook_event_name: 'Stop', session_id: 's' })?.notify?.body).toBe(
      'done',
    );
  });

  it('SessionEnd with reason "clear" forgets the session and the context use; "logout" only idles', () => {
    expect(applyEvent(t, { hook_event_name: 'SessionEnd', session_id: 's', reason: 'clear' })?.changes).toEqual({
      status: 'idle',
      contextUsage: 0,
      sessionId: null,
    });
    expect(applyEvent(t, { hook_event_name: 'SessionEnd', session_id: 's', reason: 'logout' })?.changes).toEqual({
      status: 'idle',
    });
  });
});

describe('matchEventTab', () => {
  it('binds by session id first', () => {
    const tabs = [tab('a', '/p'), tab('b', '/q', { sessionId: 's1' })];
    expect(matchEventTab(tabs, 'a', { hook_event_name: 'Stop', session_id: 's1', cwd: '/p' })?.id).toBe('b');
  });
  it('two tabs on one folder: the active one without a session, then the first without one', () => {
    const tabs = [tab('a', '/p'), tab('b', '/p')];
    const start = { hook_event_name: 'SessionStart', session_id: 's1', cwd: '/p/' };
    expect(matchEventTab(tabs, 'b', start)?.id).toBe('b');
    tabs[1] = { ...tabs[1], sessionId: 's1' };
    expect(matchEventTab(tabs, 'b', { ...start, session_id: 's2' })?.id).toBe('a');
    tabs[0] = { ...tabs[0], sessionId: 's2' };
    expect(matchEventTab(tabs, 'b', { ...start, session_id: 's3' })?.id).toBe('a');
  });
  it('the folder test ignores case and trailing separators but not "\\" against "/"', () => {
    const tabs = [tab('a', 'C:\\Work\\Proj')];
    expect(matchEventTab(tabs, 'a', { hook_event_name: 'Stop', session_id: 'x', cwd: 'c:\\work\\proj\\' })?.id).toBe(
      'a',
    );
    expect(
      matchEventTab([tab('a', '/work/proj'), tab('b', '/other/proj', { sessionId: 'z' })], null, {
        hook_event_name: 'Stop',
        session_id: 'x',
        cwd: '\\work\\proj',
      })?.id,
    ).toBe('a');
  });
  it('falls back to a tab without session whose folder has the same name', () => {
    const tabs = [tab('a', 'C:\\Users\\me\\proj', { sessionId: 'old' }), tab('b', 'C:\\Users\\me\\Proj')];
    expect(
      matchEventTab(tabs, 'a', { hook_event_name: 'SessionStart', session_id: 'n', cwd: '/mnt/c/Users/me/proj/' })?.id,
    ).toBe('b');
  });
  it('finds nothing without a session match or a cwd', () => {
    expect(matchEventTab([tab('a', '/p')], 'a', { hook_event_name: 'Stop', session_id: 'x' })).toBeUndefined();
  });
});

describe('transcriptSessionId', () => {
  it.each([
    ['/h/.claude/projects/-p/3f2a9c1e-7b4d-4e21-9a0b-1c2d3e4f5a6b.jsonl', '3f2a9c1e-7b4d-4e21-9a0b-1c2d3e4f5a6b'],
    ['C:\\h\\abc-123.jsonl', 'abc-123'],
    ['/h/Session-X.jsonl', null],
    ['/h/notes-ab.jsonl', null],
    ['abc.jsonl', 'abc'],
    ['/h/abc.json', null],
    [null, null],
  ])('%s → %s', (p, want) => expect(transcriptSessionId(p)).toBe(want));
});

describe('contextUsageOf', () => {
  it.each([
    [{ context_window: { used_percentage: 42.5, context_window_size: 200000 } }, 42.5],
    [
      {
        context_window: {
          context_window_size: 200000,
          current_usage: { input_tokens: 1000, cache_creation_input_tokens: 500, cache_read_input_tokens: 500 },
        },
      },
      1,
    ],
    [{ context_window: { context_window_size: 200000, current_usage: { input_tokens: 3000 } } }, 2],
    [{ context_window: { context_window_size: 1000, total_input_tokens: 255 } }, 26],
    [{ context_window: { current_usage: { input_tokens: 5 } } }, 0],
    [{ context_window: {} }, 0],
    [{}, 0],
  ])('%j → %d', (record, want) => expect(contextUsageOf(record as any)).toBe(want));
});

describe('modelFamilyOf', () => {
  it.each([
    ['claude-opus-4-5-20251101', 'opus'],
    ['claude-sonnet-4-5', 'sonnet'],
    ['claude-haiku-4-5', 'haiku'],
    ['claude-fable-1', 'fable'],
    ['claude-3-5-sonnet-20241022', null],
    ['gpt-4', null],
  ])('%s → %s', (id, want) => expect(modelFamilyOf({ model: { id } })).toBe(want));
  it('no model id, no family', () => expect(modelFamilyOf({})).toBeNull());
});
