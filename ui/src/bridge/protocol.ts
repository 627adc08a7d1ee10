// The messages between the page and its host. The same shapes travel over WebKit's script
// messages in the desktop program and over the WebSocket of the test host.

export type PageMessage =
  | { kind: 'invoke'; id: number; cmd: string; args: Record<string, unknown> }
  | { kind: 'platform'; id: number; service: string; args: Record<string, unknown> }
  // Not a call (no id, no answer): opens (window > 0) or closes (0) the page's window on an
  // event's bulk output, or says how many of its payload bytes the page has parsed.
  | { kind: 'flow'; event: string; window: number }
  | { kind: 'flow'; event: string; consumed: number }
  // Not a call either: whether the keyboard focus is in one of the page's text fields.
  | { kind: 'keys'; editing: boolean };

export type HostMessage =
  | { kind: 'answer'; id: number; ok: true; value: unknown }
  | { kind: 'answer'; id: number; ok: false; error: string }
  | { kind: 'event'; event: string; payload: unknown }
  | { kind: 'channel'; channel: number; item: unknown };

// A channel handle travels inside a call's arguments as this text followed by its number.
export const CHANNEL_PREFIX = '__CHANNEL__:';

// How messages leave and reach the page; the bridge does not care which one carries them.
export interface Transport {
  send(text: string): void;
  // Called once; the transport hands every host message it receives to `receive`.
  start(receive: (message: unknown) => void): void;
}

export function isHostMessage(m: unknown): m is HostMessage {
  if (typeof m !== 'object' || m === null) return false;
  const o = m as Record<string, unknown>;
  switch (o.kind) {
    case 'answer':
      return typeof o.id === 'number' && typeof o.ok === 'boolean' && (o.ok || typeof o.error === 'string');
    case 'event':
      return typeof o.event === 'string';
    case 'channel':
      return typeof o.channel === 'number';
    default:
      return false;
  }
}
