import { describe, expect, it } from 'vitest';
import { Bridge } from './bridge';
import type { Transport } from './protocol';

// A host stand-in: records what the page sent and lets the test speak for the host.
class FakeHost implements Transport {
  sent: any[] = [];
  private receive: (m: unknown) => void = () => {};
  send(text: string) {
    this.sent.push(JSON.parse(text));
  }
  start(receive: (m: unknown) => void) {
    this.receive = receive;
  }
  reply(m: unknown) {
    this.receive(m);
  }
}

const settle = () => new Promise((r) => setTimeout(r, 0));

describe('answers', () => {
  it('matches answers to calls by id, whatever their order', async () => {
    const host = new FakeHost();
    const b = new Bridge(host);
    const a = b.invoke('get_config', { shell: null });
    const p = b.platform('path.join', { paths: ['a', 'b'] });
    expect(host.sent.map((m) => [m.kind, m.cmd ?? m.service])).toEqual([
      ['invoke', 'get_config'],
      ['platform', 'path.join'],
    ]);
    const [ia, ip] = host.sent.map((m) => m.id);
    expect(ia).not.toBe(ip);
    host.reply({ kind: 'answer', id: ip, ok: true, value: 'a/b' });
    host.reply({ kind: 'answer', id: ia, ok: false, error: 'Command get_config not found' });
    await expect(p).resolves.toBe('a/b');
    await expect(a).rejects.toBe('Command get_config not found');
  });

  it('settles a call once: a second answer with the same id is ignored', async () => {
    const host = new FakeHost();
    const b = new Bridge(host);
    const a = b.invoke('run_doctor');
    const id = host.sent[0].id;
    host.reply({ kind: 'answer', id, ok: true, value: 1 });
    host.reply({ kind: 'answer', id, ok: false, error: 'late' });
    await expect(a).resolves.toBe(1);
  });

  it('drops malformed host messages without touching pending calls', async () => {
    const host = new FakeHost();
    const b = new Bridge(host);
    const a = b.invoke('run_doctor');
    const id = host.sent[0].id;
    for (const junk of [null, 7, 'x', { kind: 'answer' }, { kind: 'answer', id, ok: false }, { kind: 'what' }])
      host.reply(junk);
    host.reply({ kind: 'answer', id, ok: true, value: { status: 'ok' } });
    await expect(a).resolves.toEqual({ status: 'ok' });
  });

  it('sends lone surrogates as U+FFFD so the host can read the text', () => {
    const host = new FakeHost();
    const b = new Bridge(host);
    void b.invoke('pty_write', { id: 't', data: 'a\ud800b' });
    expect(host.sent[0].args.data).toBe('a\ufffdb');
  });
});

describe('channels', () => {
  it('passes the channel as its handle and delivers items before the answer', async () => {
    const host = new FakeHost();
    const b = new Bridge(host);
    const order: string[] = [];
    const ch = b.channel<string>((item) => order.push(`item ${item}`));
    const call = b
      .invoke('search_sessions', { query: 'x', limit: null, onResult: ch })
      .then(() => order.push('answer'));
    const sent = host.sent[0];
    expect(sent.args.onResult).toBe(`__CHANNEL__:${ch.id}`);
    host.reply({ kind: 'channel', channel: ch.id, item: 'one' });
    host.reply({ kind: 'channel', channel: ch.id, item: 'two' });
    host.reply({ kind: 'answer', id: sent.id, ok: true, value: null });
    await call;
    expect(order).toEqual(['item one', 'item two', 'answer']);
  });

  it("closes a call's channels with its answer and ignores unknown channels", async () => {
    const host = new FakeHost();
    const b = new Bridge(host);
    const got: unknown[] = [];
    const ch = b.channel((item) => got.push(item));
    void b.invoke('search_sessions', { onResult: ch });
    host.reply({ kind: 'channel', channel: ch.id + 100, item: 'stray' });
    host.reply({ kind: 'answer', id: host.sent[0].id, ok: true, value: null });
    host.reply({ kind: 'channel', channel: ch.id, item: 'after' });
    await settle();
    expect(got).toEqual([]);
  });
});

describe('kept-open channels', () => {
  it('outlive a successful answer until closed, and die with a failed one', async () => {
    const host = new FakeHost();
    const b = new Bridge(host);
    const got: unknown[] = [];
    const ch = b.channel((item) => got.push(item), { keepOpen: true });
    const watch = b.platform('fs.watch', { path: '/x', onEvent: ch });
    host.reply({ kind: 'answer', id: host.sent[0].id, ok: true, value: 7 });
    await expect(watch).resolves.toBe(7);
    host.reply({ kind: 'channel', channel: ch.id, item: { kind: 'modify' } });
    b.closeChannel(ch);
    host.reply({ kind: 'channel', channel: ch.id, item: { kind: 'late' } });
    expect(got).toEqual([{ kind: 'modify' }]);

    const ch2 = b.channel((item) => got.push(item), { keepOpen: true });
    const failed = b.platform('fs.watch', { path: '/y', onEvent: ch2 });
    host.reply({ kind: 'answer', id: host.sent[1].id, ok: false, error: 'fs.watch not allowed' });
    await expect(failed).rejects.toBe('fs.watch not allowed');
    host.reply({ kind: 'channel', channel: ch2.id, item: 'stray' });
    expect(got).toHaveLength(1);
  });
});

describe('events', () => {
  it('fans an event out to every listener of its name, in order, and only to them', () => {
    const host = new FakeHost();
    const b = new Bridge(host);
    const seen: string[] = [];
    b.listen<string>('menu-event', (e) => seen.push(`a:${e.payload}`));
    b.listen<string>('menu-event', (e) => seen.push(`b:${e.payload}`));
    b.listen('pty-output-1', () => seen.push('pty'));
    host.reply({ kind: 'event', event: 'menu-event', payload: 'new_tab' });
    host.reply({ kind: 'event', event: 'menu-event', payload: 'settings' });
    expect(seen).toEqual(['a:new_tab', 'b:new_tab', 'a:settings', 'b:settings']);
  });

  it('keeps delivering when a listener throws, and stops after unlisten', () => {
    const host = new FakeHost();
    const b = new Bridge(host);
    const seen: unknown[] = [];
    const origError = console.error;
    console.error = () => {};
    try {
      b.listen('menu-event', () => {
        throw new Error('boom');
      });
      const stop = b.listen('menu-event', (e) => seen.push(e.payload));
      host.reply({ kind: 'event', event: 'menu-event', payload: 1 });
      stop();
      host.reply({ kind: 'event', event: 'menu-event', payload: 2 });
    } finally {
      console.error = origError;
    }
    expect(seen).toEqual([1]);
  });
});
