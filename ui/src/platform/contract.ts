// The back end's commands and records as the page uses them: the types the build makes from the
// back end's contract (contract.gen.ts, from build/contract.json), and, in this one place, what
// the page reads otherwise on purpose, each with its reason. A record or a call that drifts from
// the code that runs then fails the page's type check.
import type * as Back from './contract.gen';

export type * from './contract.gen';

type Replace<T, R> = Omit<T, keyof R> & R;

// ---- Records read otherwise

// The adapter turns the time text into a Date (withDate) before anything reads it.
export type SessionSummary = Replace<Back.SessionSummary, { updatedAt: Date }>;
export type SessionSearchResult = Replace<Back.SessionSearchResult, { updatedAt: Date }>;

// The back end answers a server's entry exactly as the file holds it; the page reads it as launch
// settings, any of which may be missing, and checks what it shows.
export type MCPServerInfo = Replace<Back.MCPServerInfo, { config: Back.MCPServerConfig }>;

// The agent's status-line document, which the back end passes through as it was saved; the page
// reads only these fields.
export interface StatusRecord {
  session_id?: string;
  workspace?: { current_dir?: string; project_dir?: string; [k: string]: unknown };
  model?: { id?: string; display_name?: string; [k: string]: unknown };
  context_window?: {
    context_window_size?: number;
    used_percentage?: number;
    total_input_tokens?: number;
    current_usage?: {
      input_tokens?: number;
      cache_creation_input_tokens?: number;
      cache_read_input_tokens?: number;
      [k: string]: unknown;
    };
    [k: string]: unknown;
  };
  cost?: {
    total_cost_usd?: number;
    total_duration_ms?: number;
    total_lines_added?: number;
    total_lines_removed?: number;
    [k: string]: unknown;
  };
  [k: string]: unknown;
}

// ---- The page's own field on a back-end record

// A saved tab as the page writes it: with the tab's session, which the settings store does not
// keep (each project's newest session is resumed at the next start).
export interface PageSavedTab extends Back.SavedTab {
  sessionId?: string | null;
}

// The page's settings: the back end's record with every key present from the start (the page's
// defaults, store/config.ts), its saved tabs with the page's field.
export type AppConfig = Replace<Required<Back.Config>, { savedTabs: PageSavedTab[] }>;

// ---- Answers read otherwise

interface AnswersReadAs {
  // The status-line documents the back end keeps and reads, passed through untouched.
  load_session_status: StatusRecord | null;
  read_status_data: StatusRecord | null;
  get_mcp_servers: MCPServerInfo[];
}

// Every command with the arguments it takes and the answer as the page reads it.
export type Commands = {
  [K in keyof Back.Commands]: K extends keyof AnswersReadAs
    ? { args: Back.Commands[K]['args']; answer: AnswersReadAs[K] }
    : Back.Commands[K];
};
