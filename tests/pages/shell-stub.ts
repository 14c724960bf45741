import { vi } from "vitest";
import type { ShellBridge, ShellEvent } from "../../pages/src/shell/bridge";

type Handler = (event: ShellEvent<unknown>) => void;
type Answer = (args: Record<string, unknown>) => unknown;

/**
 * A stand-in for the injected native bridge. Commands answer through `answers`
 * (a thrown value becomes the refusal text); a command without an answer fails the test
 * loudly. `emit` delivers an event to the native-side listeners, as the shell would.
 */
export function installShell(answers: Record<string, Answer> = {}) {
  const listeners = new Map<string, Set<Handler>>();
  let nextEventId = 1;

  const invoke = vi.fn(async (command: string, args: Record<string, unknown> = {}) => {
    const answer = answers[command];
    if (!answer) throw new Error(`unexpected command ${command}`);
    return answer(args);
  });
  const unlisten = vi.fn();
  const listen = vi.fn(async (event: string, handler: Handler) => {
    const set = listeners.get(event) ?? new Set<Handler>();
    set.add(handler);
    listeners.set(event, set);
    return () => {
      unlisten(event);
      set.delete(handler);
    };
  });

  const shell: ShellBridge = { invoke, listen };
  window.__SHELL__ = shell;

  return {
    invoke,
    listen,
    unlisten,
    listenerCount: (event: string) => listeners.get(event)?.size ?? 0,
    emit(event: string, payload: unknown) {
      for (const handler of listeners.get(event) ?? []) handler({ event, id: nextEventId++, payload });
    },
  };
}

/** A promise with its settle functions, for answers that arrive when the test says. */
export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
