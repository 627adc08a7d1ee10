// The terminal pane's own road to the back end: the pty commands, the two terminal events and
// the file checks for drops and links. The pane calls these directly, not through the adapter.
import { invoke, listen } from '../bridge';

export interface PtySpawnArgs {
  id: string;
  cols: number;
  rows: number;
  cwd: string | null;
  args: string[] | null;
  sessionId: string | null;
  defaultShell: string | null;
  enableAgentTeams: boolean;
}

export interface PtyClient {
  spawn(a: PtySpawnArgs): Promise<unknown>;
  write(id: string, data: string): Promise<unknown>;
  resize(id: string, cols: number, rows: number): Promise<unknown>;
  kill(id: string): Promise<unknown>;
  onOutput(id: string, fn: (bytes: Uint8Array) => void): () => void;
  onExit(id: string, fn: () => void): () => void;
  isDirectory(path: string): Promise<boolean>;
  isImageFile(path: string): Promise<boolean>;
  checkFileExists(path: string): Promise<boolean>;
}

function toBytes(payload: unknown): Uint8Array {
  if (payload instanceof Uint8Array) return payload;
  if (Array.isArray(payload)) return Uint8Array.from(payload as number[]);
  return new Uint8Array(0);
}

export const backendPty: PtyClient = {
  spawn: (a) => invoke('pty_spawn', { ...a }),
  write: (id, data) => invoke('pty_write', { id, data }),
  resize: (id, cols, rows) => invoke('pty_resize', { id, cols, rows }),
  kill: (id) => invoke('pty_kill', { id }),
  onOutput: (id, fn) => listen(`pty-output-${id}`, (e) => fn(toBytes(e.payload))),
  onExit: (id, fn) => listen(`pty-exit-${id}`, () => fn()),
  isDirectory: (path) => invoke<boolean>('is_directory', { path }),
  isImageFile: (path) => invoke<boolean>('is_image_file', { path }),
  checkFileExists: (path) => invoke<boolean>('check_file_exists', { path }),
};
