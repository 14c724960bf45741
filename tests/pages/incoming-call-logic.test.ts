import { describe, expect, it } from "vitest";
import {
  callerLabel,
  documentTitle,
  getInitials,
  type IncomingCall,
} from "../../pages/src/incoming-call/incoming-call";

const call = (fields: Partial<IncomingCall>): IncomingCall => ({
  callId: "c1",
  number: "+44 20 7946 0000",
  name: null,
  avatar: null,
  queueName: null,
  ...fields,
});

describe("getInitials", () => {
  it.each([
    ["Ada Lovelace", "AL"],
    ["Grace Brewster Hopper", "GB"],
    ["Jean-Pierre", "JP"],
    ["Jean-Pierre Rampal", "JP"],
    ["ada lovelace", ""],
    ["Émile Zola", "Z"],
    ["Ölaf", ""],
    ["", ""],
    ["  Ada   ", "A"],
    ["O'Neil", "ON"],
    ["McDonald", "M"],
    ["Ada_Lovelace", "A"],
  ])("%j gives %j", (name, initials) => {
    expect(getInitials(name)).toBe(initials);
  });

  it("gives none for a missing name and honours the count", () => {
    expect(getInitials(null)).toBe("");
    expect(getInitials(undefined)).toBe("");
    expect(getInitials("Ada Byron Lovelace", 3)).toBe("ABL");
  });
});

describe("caller label and document title", () => {
  it.each([
    [call({ name: "Ada Lovelace" }), "Ada Lovelace", "Incoming call – Ada Lovelace"],
    [call({ name: null }), "+44 20 7946 0000", "Incoming call – +44 20 7946 0000"],
    [call({ name: "" }), "+44 20 7946 0000", "Incoming call – +44 20 7946 0000"],
    [call({ name: null, number: "" }), "", "Incoming call"],
    [null, "", "Incoming call"],
  ])("%#: label %j, title %j", (shown, label, title) => {
    expect(callerLabel(shown)).toBe(label);
    expect(documentTitle(callerLabel(shown))).toBe(title);
  });
});
