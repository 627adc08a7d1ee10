import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeBridge, flush } from '../testing/fakeBridge';
import { createPlatformAdapter, getPlatformAdapter, setPlatformAdapter } from './adapter';

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const quiet = () => {
  const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
  const error = vi.spyOn(console, 'error').mockImplementation(() => {});
  return { warn, error };
};

describe('registration', () => {
  it('fails with the fixed text until an adapter is registered', async () => {
    vi.resetModules();
    const fresh = await import('./adapter');
    expect(() => fresh.getPlatformAdapter()).toThrow('PlatformAdapter not initialized. Call setPlatformAdapter first.');
    const a = createPlatformAdapter(new FakeBridge());
    setPlatformAdapter(a);
    expect(getPlatformAdapter()).toBe(a);
  });
});

describe('commands', () => {
  it('sends absent optional arguments as null and turns updatedAt into a date', async () => {
    const b = new FakeBridge().on('get_sessions', () => [
      {
        id: 's1',
        title: 't',
        updatedAt: '2025-01-02T03:04:05.000Z',
        projectPath: '/p',
        messageCount: null,
        firstPrompt: null,
      },
    ]);
    b.on('get_git_commits', () => [])
      .on('get_config', () => ({}))
      .on('get_mcp_servers', () => []);
    const a = createPlatformAdapter(b);
    const sessions = await a.getSessions();
    await a.getGitCommits('/p', 20);
    await a.getConfig();
    await a.getMCPServers(undefined);
    expect(b.calls.map((c) => [c.name, c.args])).toEqual([
      ['get_sessions', { projectPath: null }],
      ['get_git_commits', { projectPath: '/p', limit: 20, allBranches: false }],
      ['get_config', { shell: null }],
      ['get_mcp_servers', { projectPath: null }],
    ]);
    expect(sessions[0].updatedAt).toBeInstanceOf(Date);
    expect(sessions[0].updatedAt.toISOString()).toBe('2025-01-02T03:04:05.000Z');
  });

  it('streams search hits as they arrive and answers all of them at the end', async () => {
    const b = new FakeBridge().on('search_sessions', async (args) => {
      args.onResult.onmessage({ id: 'a', updatedAt: '2025-01-01T00:00:00.000Z' });
      args.onResult.onmessage({ id: 'b', updatedAt: '2025-01-02T00:00:00.000Z' });
      return null;
    });
    const seen: string[] = [];
    const all = await createPlatformAdapter(b).searchSessions('needle', 20, (h) => seen.push(h.id));
    expect(seen).toEqual(['a', 'b']);
    expect(all.map((h) => h.updatedAt instanceof Date)).toEqual([true, true]);
    expect(b.calls[0].args.query).toBe('needle');
    expect(b.calls[0].args.limit).toBe(20);
  });

  it('a command failure reaches the caller with its text', async () => {
    const b = new FakeBridge().on('get_git_status', () => {
      throw 'Not a git repository';
    });
    await expect(createPlatformAdapter(b).getGitStatus('/p')).rejects.toBe('Not a git repository');
  });

  it('startCapture turns every failure into null', async () => {
    const b = new FakeBridge().on('start_native_capture', () => {
      throw 'Capture cancelled';
    });
    await expect(createPlatformAdapter(b).startCapture()).resolves.toBeNull();
  });

  it('dialogs answer one chosen path or null', async () => {
    const answers: unknown[] = ['/one', ['/a', '/b'], null];
    const b = new FakeBridge().onPlatform('dialog.open', () => answers.shift());
    const a = createPlatformAdapter(b);
    expect(await a.selectImageFile()).toBe('/one');
    expect(await a.selectImageFile()).toBeNull();
    expect(await a.selectDirectoryWithInitialPath('/home')).toBeNull();
    expect(b.calls[0].args).toMatchObject({
      title: 'Select Image File',
      multiple: false,
      filters: [{ name: 'Images' }],
    });
    expect(b.calls[2].args).toMatchObject({ directory: true, title: 'Select Worktree Location', defaultPath: '/home' });
  });
});

describe('sendToPty', () => {
  it('types the text, then a carriage return 100 ms later', async () => {
    const b = new FakeBridge().on('pty_write', () => null);
    const done = createPlatformAdapter(b).sendToPty('t1', '/compact');
    await flush();
    expect(b.calls.map((c) => c.args.data)).toEqual(['/compact']);
    await vi.advanceTimersByTimeAsync(99);
    expect(b.calls).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    await done;
    expect(b.calls.map((c) => c.args.data)).toEqual(['/compact', '\r']);
  });

  it('to a terminal that does not exist: one warning, no carriage return, the failure passed on', async () => {
    const { warn } = quiet();
    const b = new FakeBridge().on('pty_write', () => {
      throw 'PTY not found';
    });
    await expect(createPlatformAdapter(b).sendToPty('gone', '/clear')).rejects.toBe('PTY not found');
    await vi.advanceTimersByTimeAsync(500);
    expect(b.calls).toHaveLength(1);
    expect(warn).toHaveBeenCalledTimes(1);
    expect(String(warn.mock.calls[0][1])).toBe('Failed to send command to PTY gone: /clear');
  });
});

describe('openInEditor', () => {
  it('with the custom editor and no command sends an empty command and passes the refusal on', async () => {
    const { error } = quiet();
    const b = new FakeBridge()
      .on('get_config', () => ({ externalEditor: 'custom', externalEditorCommand: '' }))
      .on('open_in_editor', () => {
        throw 'Custom command not provided';
      });
    const a = createPlatformAdapter(b, { shellInForce: () => 'wsl' });
    await expect(a.openInEditor('/p/a.ts', 3)).rejects.toBe('Custom command not provided');
    expect(b.callsOf('get_config')[0].args).toEqual({ shell: 'wsl' });
    expect(b.callsOf('open_in_editor')[0].args).toEqual({
      filePath: '/p/a.ts',
      lineNumber: 3,
      editor: 'custom',
      customCommand: '',
    });
    expect(error).toHaveBeenCalled();
  });

  it('falls back to "code" and sends no custom command for other editors', async () => {
    const b = new FakeBridge()
      .on('get_config', () => ({ externalEditor: '', externalEditorCommand: 'x {file}' }))
      .on('open_in_editor', () => null);
    await createPlatformAdapter(b).openInEditor('/p/a.ts');
    expect(b.callsOf('open_in_editor')[0].args).toEqual({
      filePath: '/p/a.ts',
      lineNumber: null,
      editor: 'code',
      customCommand: null,
    });
  });
});

describe('notifications', () => {
  it.each([
    [true, 'denied', 1],
    [false, 'granted', 1],
    [false, 'denied', 0],
  ])('allowed %s, asked → %s: %i shown', async (before, asked, shown) => {
    const b = new FakeBridge()
      .onPlatform('notification.is_permission_granted', () => before)
      .onPlatform('notification.request_permission', () => asked)
      .onPlatform('notification.notify', () => null);
    await createPlatformAdapter(b).showNotification('T', 'B', 'tab');
    const sent = b.callsOf('notification.notify');
    expect(sent).toHaveLength(shown);
    if (shown) expect(sent[0].args).toEqual({ title: 'T', body: 'B' });
    expect(b.callsOf('notification.request_permission')).toHaveLength(before ? 0 : 1);
  });
});
