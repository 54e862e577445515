// The page-side module that generated declarations import: typed calls,
// events and channels over the bridge the host installs as window.qelo.

/** A channel the page hands to one call; the host sends values of T over it. */
export interface Channel<T> extends AsyncIterable<T> {
  onmessage: ((value: T) => void) | null;
  onclose: (() => void) | null;
  readonly closed: boolean;
  close(): void;
}

interface Bridge {
  call(method: string, ...args: unknown[]): Promise<unknown>;
  channel<T>(handler?: (value: T) => void): Channel<T>;
  on(name: string, listener: (payload: unknown) => void): () => void;
  once(name: string, listener: (payload: unknown) => void): () => void;
}

function bridge(): Bridge {
  const qelo = (globalThis as unknown as { qelo?: Bridge }).qelo;
  if (!qelo) throw new Error("qelo: this page has no host bridge");
  return qelo;
}

/** Calls a bound host method ("Service.Method") with the arguments given. */
export function call<R>(method: string, ...args: unknown[]): Promise<R> {
  return bridge().call(method, ...args) as Promise<R>;
}

/** A new channel to pass to a call; handler, when given, receives its values. */
export function channel<T>(handler?: (value: T) => void): Channel<T> {
  return bridge().channel<T>(handler);
}

/** An event the host sends, with payloads of type T. */
export interface HostEvent<T> {
  /** Subscribes; the function returned unsubscribes. */
  on(listener: (payload: T) => void): () => void;
  /** Subscribes for the next event only. */
  once(listener: (payload: T) => void): () => void;
}

export function event<T>(name: string): HostEvent<T> {
  return {
    on: (listener) => bridge().on(name, listener as (payload: unknown) => void),
    once: (listener) => bridge().once(name, listener as (payload: unknown) => void),
  };
}
