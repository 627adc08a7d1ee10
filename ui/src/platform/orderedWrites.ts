// Writes to a terminal reach it in the order they were made. The back end runs every call as a
// task of its own, so two writes on the way at once may be carried out in either order (keys
// typed quickly on a loaded machine came out shuffled): a terminal has one write on the way at
// a time, and what is written meanwhile follows as one write once it has been answered.
import { callCommand, type CommandBridge } from './commands';

type Send = (id: string, data: string) => Promise<unknown>;

interface Lane {
  busy: boolean;
  data: string;
  waiters: { resolve: () => void; reject: (e: unknown) => void }[];
}

export class OrderedWrites {
  private readonly lanes = new Map<string, Lane>();

  constructor(private readonly send: Send) {}

  // Resolves once the write that carries `data` has been answered; rejects with its failure.
  write(id: string, data: string): Promise<void> {
    return new Promise((resolve, reject) => {
      let lane = this.lanes.get(id);
      if (!lane) this.lanes.set(id, (lane = { busy: false, data: '', waiters: [] }));
      lane.data += data;
      lane.waiters.push({ resolve, reject });
      if (!lane.busy) this.next(id, lane);
    });
  }

  private next(id: string, lane: Lane): void {
    if (lane.waiters.length === 0) {
      this.lanes.delete(id);
      return;
    }
    const { data, waiters } = lane;
    lane.data = '';
    lane.waiters = [];
    lane.busy = true;
    const done = () => {
      lane.busy = false;
      this.next(id, lane);
    };
    let sent: Promise<unknown>;
    try {
      sent = this.send(id, data);
    } catch (e) {
      sent = Promise.reject(e);
    }
    sent.then(
      () => {
        for (const w of waiters) w.resolve();
        done();
      },
      (e) => {
        for (const w of waiters) w.reject(e);
        done();
      },
    );
  }
}

const writers = new WeakMap<object, OrderedWrites>();

// The one writer of a bridge's terminals (the pane and the adapter share it).
export function ptyWrites(bridge: CommandBridge): OrderedWrites {
  let w = writers.get(bridge);
  if (!w) writers.set(bridge, (w = new OrderedWrites((id, data) => callCommand(bridge, 'pty_write', { id, data }))));
  return w;
}
