/** A ringing call as the native side sends it (keys as in its JSON form). */
export interface IncomingCall {
  callId: string;
  number: string;
  name: string | null;
  avatar: string | null;
  queueName: string | null;
}

export type CallAction = "answer" | "decline";

/** The name when it is a non-empty string, otherwise the number. */
export function callerLabel(call: IncomingCall | null): string {
  if (!call) return "";
  return call.name ? call.name : call.number;
}

/** "Incoming call", followed by " – " and the caller label when there is one. */
export function documentTitle(label: string): string {
  return label ? `Incoming call – ${label}` : "Incoming call";
}

/**
 * The first `count` ASCII capitals that begin a word, joined; "" when there are none.
 * A hyphen starts a new word; a capital outside A–Z contributes nothing.
 */
export function getInitials(name: string | null | undefined, count = 2): string {
  if (!name) return "";
  const capitals = name.match(/\b[A-Z]/g);
  return capitals ? capitals.slice(0, count).join("") : "";
}
