// Any function may listen; each subclass documents the arguments of its own events.
export type Listener = (...args: never[]) => void;
type Callable = (...args: unknown[]) => void;

export class Emitter {
  protected readonly listeners = new Map<string, Set<Listener>>();

  on<L extends Listener>(event: string, listener: L): () => void {
    let set = this.listeners.get(event);
    if (!set) {
      set = new Set();
      this.listeners.set(event, set);
    }
    set.add(listener);
    return () => this.off(event, listener);
  }

  once<L extends Listener>(event: string, listener: L): () => void {
    const wrapper: Listener = (...args: never[]): void => {
      this.off(event, wrapper);
      (listener as unknown as Callable)(...args);
    };
    return this.on(event, wrapper);
  }

  off(event: string, listener: Listener): void {
    const set = this.listeners.get(event);
    if (!set) return;
    set.delete(listener);
    if (set.size === 0) this.listeners.delete(event);
  }

  removeAllListeners(): void {
    this.listeners.clear();
  }

  listenerCount(event: string): number {
    return this.listeners.get(event)?.size ?? 0;
  }

  // A listener's failure is its own: the others still hear the event and the emitter never throws.
  emit(event: string, ...args: unknown[]): void {
    const set = this.listeners.get(event);
    if (!set) return;
    for (const listener of [...set]) {
      try {
        (listener as unknown as Callable)(...args);
      } catch {
        // dropped on purpose
      }
    }
  }
}
