import { describe, expect, it } from 'vitest';
import { Emitter } from '../../src/platform/emitter';

describe('Emitter', () => {
  it('calls a function added twice once and counts it once', () => {
    const emitter = new Emitter();
    const calls: unknown[][] = [];
    const listener = (...args: unknown[]) => calls.push(args);
    emitter.on('x', listener);
    emitter.on('x', listener);
    emitter.emit('x', 1, 'a');
    expect(calls).toEqual([[1, 'a']]);
    expect(emitter.listenerCount('x')).toBe(1);
  });

  it('keeps calling listeners after one throws', () => {
    const emitter = new Emitter();
    const order: string[] = [];
    emitter.on('x', () => {
      order.push('first');
      throw new Error('boom');
    });
    emitter.on('x', () => order.push('second'));
    expect(() => emitter.emit('x')).not.toThrow();
    expect(order).toEqual(['first', 'second']);
  });

  it('does nothing for an event without listeners, error included', () => {
    expect(() => new Emitter().emit('error', new Error('x'))).not.toThrow();
  });

  it('calls a once listener that re-emits its own event only once', () => {
    const emitter = new Emitter();
    let calls = 0;
    emitter.once('x', () => {
      calls += 1;
      emitter.emit('x');
    });
    emitter.emit('x');
    emitter.emit('x');
    expect(calls).toBe(1);
    expect(emitter.listenerCount('x')).toBe(0);
  });

  it('removes a once listener only through its own unsubscribe', () => {
    const emitter = new Emitter();
    let calls = 0;
    const listener = () => (calls += 1);
    const unsubscribe = emitter.once('x', listener);
    emitter.off('x', listener);
    expect(emitter.listenerCount('x')).toBe(1);
    unsubscribe();
    unsubscribe();
    emitter.emit('x');
    expect(calls).toBe(0);
  });

  it('works on a snapshot: added listeners wait, removed ones still hear this emit', () => {
    const emitter = new Emitter();
    const order: string[] = [];
    const late = () => order.push('late');
    const second = () => order.push('second');
    emitter.on('x', () => {
      order.push('first');
      emitter.on('x', late);
      emitter.off('x', second);
    });
    emitter.on('x', second);
    emitter.emit('x');
    expect(order).toEqual(['first', 'second']);
    order.length = 0;
    emitter.emit('x');
    expect(order).toEqual(['first', 'late']);
  });

  it('finishes an inner emit before the outer one goes on', () => {
    const emitter = new Emitter();
    const order: string[] = [];
    emitter.on('outer', () => {
      order.push('outer-1');
      emitter.emit('inner');
    });
    emitter.on('outer', () => order.push('outer-2'));
    emitter.on('inner', () => order.push('inner'));
    emitter.emit('outer');
    expect(order).toEqual(['outer-1', 'inner', 'outer-2']);
  });

  it('drops an event whose last listener goes, and removeAllListeners clears all', () => {
    const emitter = new Emitter();
    const off = emitter.on('a', () => undefined);
    emitter.on('b', () => undefined);
    off();
    expect(emitter.listenerCount('a')).toBe(0);
    emitter.removeAllListeners();
    expect(emitter.listenerCount('b')).toBe(0);
  });
});
