// The page side of the native bridge. The shell injects `window.__SHELL__` into every
// frame before any page script runs; this module is the only code of the pages that
// touches it, and nothing else here reaches native code.

export interface ShellEvent<T> {
  event: string;
  id: number;
  payload: T;
}

export type EventHandler<T> = (event: ShellEvent<T>) => void;
export type Unlisten = () => void;

export interface ShellBridge {
  /** Resolves with the command's JSON answer (null for none); rejects with its failure text. */
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  /** Subscribes for any target; resolves with the function that ends the subscription. */
  listen(event: string, handler: (event: ShellEvent<unknown>) => void): Promise<Unlisten>;
}

declare global {
  interface Window {
    __SHELL__?: ShellBridge;
  }
}

export const BRIDGE_MISSING = "native bridge unavailable";

function shell(): ShellBridge | null {
  return typeof window !== "undefined" && window.__SHELL__ ? window.__SHELL__ : null;
}

/** Calls a native command; rejects with the failure text as a string. */
export function page_invoke_command<T = unknown>(
  command: string,
  args: Record<string, unknown> = {},
): Promise<T> {
  const bridge = shell();
  if (!bridge) return Promise.reject(BRIDGE_MISSING);
  try {
    return bridge.invoke(command, args) as Promise<T>;
  } catch (error) {
    return Promise.reject(String(error));
  }
}

const callbacks = new Map<number, (value: never) => void>();
let nextCallbackId = 1;

/**
 * Keeps `fn` in the page-side callback table and answers its id. The entry lives until
 * `drop_callback` removes it; an event that arrives for a removed entry is dropped.
 */
export function page_register_callback<T>(fn: (value: T) => void): number {
  const id = nextCallbackId++;
  callbacks.set(id, fn as (value: never) => void);
  return id;
}

function run_callback<T>(id: number, value: T): void {
  const fn = callbacks.get(id) as ((value: T) => void) | undefined;
  fn?.(value);
}

function drop_callback(id: number): void {
  callbacks.delete(id);
}

/**
 * Subscribes `handler` to `event` for any target. Resolves with the unlisten function,
 * which drops the page-side entry first, so no event reaches the handler after it,
 * and then ends the native subscription.
 */
export async function page_listen_event<T>(
  event: string,
  handler: EventHandler<T>,
): Promise<Unlisten> {
  const bridge = shell();
  if (!bridge) throw BRIDGE_MISSING;
  const id = page_register_callback(handler);
  let nativeUnlisten: Unlisten;
  try {
    nativeUnlisten = await bridge.listen(event, (received) =>
      run_callback(id, received as ShellEvent<T>),
    );
  } catch (error) {
    drop_callback(id);
    throw typeof error === "string" ? error : String(error);
  }
  let done = false;
  return () => {
    if (done) return;
    done = true;
    drop_callback(id);
    // A failed native unsubscribe is dropped on purpose: the page-side entry is gone,
    // so whatever the native side still sends for it reaches no handler.
    try {
      const result: unknown = nativeUnlisten();
      if (result instanceof Promise) result.catch(() => {});
    } catch {
      /* see above */
    }
  };
}

/** Ends a subscription made with `page_listen_event`; a second call does nothing. */
export function page_unlisten_event(unlisten: Unlisten): void {
  unlisten();
}
