// A stand-in for the page's bridge in tests: commands and platform services answer from
// handlers the test sets, every call is recorded, and the test can emit events.
import { Channel } from '../bridge/bridge';
import type { BridgeLike } from '../platform/services';

type Handler = (args: Record<string, any>) => unknown;

export interface RecordedCall {
  kind: 'invoke' | 'platform';
  name: string;
  args: Record<string, any>;
}

export class FakeBridge implements BridgeLike {
  calls: RecordedCall[] = [];
  commands = new Map<string, Handler>();
  services = new Map<string, Handler>();
  private listeners = new Map<string, Set<(e: { event: string; payload: any }) => void>>();
  private nextChannel = 1;

  on(cmd: string, h: Handler): this {
    this.commands.set(cmd, h);
    return this;
  }
  onPlatform(service: string, h: Handler): this {
    this.services.set(service, h);
    return this;
  }

  private async run(
    kind: 'invoke' | 'platform',
    name: string,
    args: Record<string, unknown>,
    table: Map<string, Handler>,
  ) {
    this.calls.push({ kind, name, args: args as Record<string, any> });
    const h = table.get(name);
    if (!h) throw `${name} is not built yet`;
    return await h(args as Record<string, any>);
  }

  invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    return this.run('invoke', cmd, args, this.commands) as Promise<T>;
  }
  platform<T>(service: string, args: Record<string, unknown> = {}): Promise<T> {
    return this.run('platform', service, args, this.services) as Promise<T>;
  }
  listen<T>(event: string, handler: (e: { event: string; payload: T }) => void): () => void {
    let s = this.listeners.get(event);
    if (!s) this.listeners.set(event, (s = new Set()));
    s.add(handler as any);
    return () => s!.delete(handler as any);
  }
  openChannels = new Set<number>();
  channel<T>(onmessage?: (item: T) => void, options: { keepOpen?: boolean } = {}): Channel<T> {
    const ch = new Channel<T>(this.nextChannel++, onmessage, options.keepOpen ?? false);
    if (ch.keepOpen) this.openChannels.add(ch.id);
    return ch;
  }
  closeChannel(ch: Channel<any>): void {
    this.openChannels.delete(ch.id);
  }

  emit(event: string, payload: unknown): void {
    for (const h of [...(this.listeners.get(event) ?? [])]) h({ event, payload });
  }
  listenerCount(prefix: string): number {
    let n = 0;
    for (const [k, s] of this.listeners) if (k.startsWith(prefix)) n += s.size;
    return n;
  }
  callsOf(name: string): RecordedCall[] {
    return this.calls.filter((c) => c.name === name);
  }

  // A working platform watcher: "fs.watch" remembers the watch and its channel; notify() sends
  // a notice to every open channel watching that path.
  withWatcher(): this {
    const watches = new Map<number, { path: string; ch: Channel<any> }>();
    let nextWatch = 1;
    this.onPlatform('fs.watch', (a) => {
      const id = nextWatch++;
      watches.set(id, { path: a.path, ch: a.onEvent });
      return id;
    });
    this.onPlatform('fs.unwatch', (a) => {
      watches.delete(a.id);
      return null;
    });
    this.notify = (path, kind) => {
      for (const w of [...watches.values()])
        if (w.path === path && this.openChannels.has(w.ch.id)) w.ch.onmessage({ kind, paths: [path] });
    };
    this.watchCount = () => watches.size;
    return this;
  }
  notify: (path: string, kind: string) => void = () => {
    throw new Error('no watcher');
  };
  watchCount: () => number = () => 0;
}

// Lets pending promise callbacks run (a few rounds, for chains of awaits).
export async function flush(rounds = 10): Promise<void> {
  for (let i = 0; i < rounds; i++) await Promise.resolve();
}
