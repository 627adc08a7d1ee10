// The page's one door to the back end: command calls and platform-service calls with exactly
// one answer each, per-call channels whose items arrive before their call's answer (or, kept
// open, until the page closes them: a file watch), and the back end's events fanned out to
// every listener.
import { CHANNEL_PREFIX, isHostMessage, type HostMessage, type PageMessage, type Transport } from './protocol';

export class Channel<T = unknown> {
  readonly id: number;
  onmessage: (item: T) => void;
  // Outlives its call's answer (unless the call fails); closed with Bridge.closeChannel.
  readonly keepOpen: boolean;

  constructor(id: number, onmessage: (item: T) => void = () => {}, keepOpen = false) {
    this.id = id;
    this.onmessage = onmessage;
    this.keepOpen = keepOpen;
  }

  toJSON(): string {
    return `${CHANNEL_PREFIX}${this.id}`;
  }
}

export interface BridgeEvent<T = unknown> {
  event: string;
  payload: T;
}

type EventHandler = (e: BridgeEvent<unknown>) => void;

interface Pending {
  resolve: (value: unknown) => void;
  reject: (error: string) => void;
  channels: number[];
  kept: number[];
}

// Lone surrogates cannot cross to the host as UTF-8; they become U+FFFD like any other text
// the page cannot encode.
function wellFormed(s: string): string {
  const f = (s as { toWellFormed?: () => string }).toWellFormed;
  if (f) return f.call(s);
  return s.replace(/[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/g, '\ufffd');
}

function encode(message: PageMessage): string {
  return JSON.stringify(message, (_key, value) => (typeof value === 'string' ? wellFormed(value) : value));
}

export class Bridge {
  private nextCall = 1;
  private nextChannel = 1;
  private readonly pending = new Map<number, Pending>();
  private readonly channels = new Map<number, Channel<unknown>>();
  private readonly listeners = new Map<string, Set<EventHandler>>();

  constructor(private readonly transport: Transport) {
    transport.start((m) => this.receive(m));
  }

  channel<T>(onmessage?: (item: T) => void, options: { keepOpen?: boolean } = {}): Channel<T> {
    const ch = new Channel<T>(this.nextChannel++, onmessage, options.keepOpen ?? false);
    return ch;
  }

  // Stops delivering a kept-open channel's items.
  closeChannel(ch: { readonly id: number }): void {
    this.channels.delete(ch.id);
  }

  // Calls an app command by name; rejects with the command's error text.
  invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    return this.call({ kind: 'invoke', cmd, args }) as Promise<T>;
  }

  // Calls a platform service ("dialog.open", "fs.watch", ...); rejects with its error text.
  platform<T = unknown>(service: string, args: Record<string, unknown> = {}): Promise<T> {
    return this.call({ kind: 'platform', service, args }) as Promise<T>;
  }

  // Listens to a back-end event; answers the function that stops listening.
  listen<T = unknown>(event: string, handler: (e: BridgeEvent<T>) => void): () => void {
    let set = this.listeners.get(event);
    if (!set) {
      set = new Set();
      this.listeners.set(event, set);
    }
    const h = handler as EventHandler;
    set.add(h);
    return () => {
      const s = this.listeners.get(event);
      if (!s) return;
      s.delete(h);
      if (s.size === 0) this.listeners.delete(event);
    };
  }

  // Tells the host how much of an event's output the page may hold unparsed (0: no limit any
  // more), or how many of its payload bytes the page has parsed since it last said.
  flow(event: string, m: { window: number } | { consumed: number }): void {
    try {
      this.transport.send(encode({ kind: 'flow', event, ...m } as PageMessage));
    } catch (e) {
      console.error('[Bridge] Failed to send flow message:', e);
    }
  }

  // Tells the host whether the keyboard focus is in one of the page's text fields (the desktop
  // shell then keeps its menu's accelerators off the keys typed there).
  keys(editing: boolean): void {
    try {
      this.transport.send(encode({ kind: 'keys', editing }));
    } catch (e) {
      console.error('[Bridge] Failed to send keys message:', e);
    }
  }

  private call(
    m:
      | { kind: 'invoke'; cmd: string; args: Record<string, unknown> }
      | { kind: 'platform'; service: string; args: Record<string, unknown> },
  ): Promise<unknown> {
    const id = this.nextCall++;
    const owned: number[] = [];
    const kept: number[] = [];
    for (const v of Object.values(m.args)) {
      if (v instanceof Channel) {
        this.channels.set(v.id, v);
        (v.keepOpen ? kept : owned).push(v.id);
      }
    }
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject, channels: owned, kept });
      try {
        this.transport.send(encode({ ...m, id } as PageMessage));
      } catch (e) {
        this.settle(id, false);
        reject(String(e));
      }
    });
  }

  private settle(id: number, ok: boolean): Pending | undefined {
    const p = this.pending.get(id);
    if (!p) return undefined;
    this.pending.delete(id);
    // The host sends a call's channel items before its answer, so nothing is lost here. A kept
    // channel lives on, unless its call failed: then nothing will ever arrive on it.
    for (const c of p.channels) this.channels.delete(c);
    if (!ok) for (const c of p.kept) this.channels.delete(c);
    return p;
  }

  receive(message: unknown): void {
    if (!isHostMessage(message)) return;
    const m: HostMessage = message;
    switch (m.kind) {
      case 'answer': {
        const p = this.settle(m.id, m.ok);
        if (!p) return;
        if (m.ok) p.resolve(m.value);
        else p.reject(m.error);
        return;
      }
      case 'channel': {
        const ch = this.channels.get(m.channel);
        if (!ch) return;
        try {
          ch.onmessage(m.item);
        } catch (e) {
          console.error('[Bridge] Channel handler failed:', e);
        }
        return;
      }
      case 'event': {
        const set = this.listeners.get(m.event);
        if (!set) return;
        for (const h of [...set]) {
          try {
            h({ event: m.event, payload: m.payload });
          } catch (e) {
            console.error('[Bridge] Event handler failed:', e);
          }
        }
        return;
      }
    }
  }
}
