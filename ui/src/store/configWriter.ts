// Configuration writes, one at a time. A write asked for while another is on its way waits;
// later requests for the same settings file replace its snapshot, so the file never ends up
// with an older snapshot than the newest one asked for. Each caller learns the outcome of the
// write that carried its snapshot (or a newer one).

export type WriteConfig<C> = (config: C, shell: string | null) => Promise<void>;

interface Waiter {
  resolve: () => void;
  reject: (e: unknown) => void;
}

interface Queued<C> {
  shell: string | null;
  snapshot: C;
  waiters: Waiter[];
}

export class SerialConfigWriter<C> {
  private busy = false;
  private queue: Queued<C>[] = [];
  private idleWaiters: (() => void)[] = [];

  constructor(private readonly write: WriteConfig<C>) {}

  submit(snapshot: C, shell: string | null): Promise<void> {
    return new Promise<void>((resolve, reject) => {
      const waiter = { resolve, reject };
      const same = this.queue.find((q) => q.shell === shell);
      if (same) {
        same.snapshot = snapshot;
        same.waiters.push(waiter);
      } else {
        this.queue.push({ shell, snapshot, waiters: [waiter] });
      }
      void this.pump();
    });
  }

  // Resolves once nothing is queued or on its way.
  idle(): Promise<void> {
    if (!this.busy && this.queue.length === 0) return Promise.resolve();
    return new Promise((r) => this.idleWaiters.push(r));
  }

  private async pump(): Promise<void> {
    if (this.busy) return;
    const next = this.queue.shift();
    if (!next) {
      for (const r of this.idleWaiters.splice(0)) r();
      return;
    }
    this.busy = true;
    try {
      await this.write(next.snapshot, next.shell);
      for (const w of next.waiters) w.resolve();
    } catch (e) {
      for (const w of next.waiters) w.reject(e);
    } finally {
      this.busy = false;
      void this.pump();
    }
  }
}
