import { describe, expect, it } from 'vitest';
import { SerialConfigWriter } from './configWriter';

// A settings file whose writes take as long as the test says, so answers can come out of order
// if they are allowed to overlap.
function slowFile() {
  const files = new Map<string | null, unknown>();
  let inFlight = 0;
  let maxInFlight = 0;
  const pending: { finish: () => void; fail: (e: unknown) => void }[] = [];
  const write = (config: unknown, shell: string | null) =>
    new Promise<void>((resolve, reject) => {
      inFlight++;
      maxInFlight = Math.max(maxInFlight, inFlight);
      pending.push({
        finish: () => {
          files.set(shell, config);
          inFlight--;
          resolve();
        },
        fail: (e) => {
          inFlight--;
          reject(e);
        },
      });
    });
  const settle = async (how: 'finish' | 'fail' = 'finish') => {
    const p = pending.shift();
    if (!p) throw new Error('no write on its way');
    if (how === 'finish') p.finish();
    else p.fail('disk full');
    for (let i = 0; i < 10; i++) await Promise.resolve();
  };
  return { files, write, settle, writesWaiting: () => pending.length, maxInFlight: () => maxInFlight };
}

describe('SerialConfigWriter', () => {
  it('keeps one write in flight and collapses the queued ones into the newest snapshot', async () => {
    const f = slowFile();
    const w = new SerialConfigWriter(f.write);
    const outcomes: string[] = [];
    const track = (name: string, p: Promise<void>) =>
      p.then(
        () => outcomes.push(`${name} ok`),
        () => outcomes.push(`${name} failed`),
      );
    const a = track('a', w.submit({ v: 1 }, 'powershell'));
    const b = track('b', w.submit({ v: 2 }, 'powershell'));
    const c = track('c', w.submit({ v: 3 }, 'powershell'));
    expect(f.writesWaiting()).toBe(1);
    await f.settle();
    expect(f.files.get('powershell')).toEqual({ v: 1 });
    expect(f.writesWaiting()).toBe(1);
    await f.settle();
    await Promise.all([a, b, c]);
    expect(f.files.get('powershell')).toEqual({ v: 3 });
    expect(f.writesWaiting()).toBe(0);
    expect(f.maxInFlight()).toBe(1);
    expect(outcomes.sort()).toEqual(['a ok', 'b ok', 'c ok']);
  });

  it('a failed write rejects only its own callers, and the queued snapshot is still written', async () => {
    const f = slowFile();
    const w = new SerialConfigWriter(f.write);
    const first = w.submit({ v: 1 }, null);
    const second = w.submit({ v: 2 }, null);
    const firstOutcome = first.then(
      () => 'ok',
      (e) => e,
    );
    await f.settle('fail');
    expect(await firstOutcome).toBe('disk full');
    await f.settle();
    await expect(second).resolves.toBeUndefined();
    expect(f.files.get(null)).toEqual({ v: 2 });
  });

  it('writes for different settings files do not replace each other', async () => {
    const f = slowFile();
    const w = new SerialConfigWriter(f.write);
    void w.submit({ v: 'ps-1' }, 'powershell');
    void w.submit({ v: 'old shell' }, 'powershell');
    void w.submit({ v: 'wsl' }, 'wsl');
    void w.submit({ v: 'ps-2' }, 'powershell');
    while (f.writesWaiting() > 0) await f.settle();
    await w.idle();
    expect(f.files.get('powershell')).toEqual({ v: 'ps-2' });
    expect(f.files.get('wsl')).toEqual({ v: 'wsl' });
    expect(f.maxInFlight()).toBe(1);
  });
});
