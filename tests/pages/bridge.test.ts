import { describe, expect, it, vi } from "vitest";
import {
  BRIDGE_MISSING,
  page_invoke_command,
  page_listen_event,
  page_register_callback,
  page_unlisten_event,
} from "../../pages/src/shell/bridge";
import { installShell } from "./shell-stub";

describe("page bridge", () => {
  it("passes commands and their arguments through and answers the native value", async () => {
    const shell = installShell({ current_incoming_call: () => null, echo: (args) => args });
    await expect(page_invoke_command("current_incoming_call")).resolves.toBeNull();
    await expect(page_invoke_command("echo", { action: "answer" })).resolves.toEqual({ action: "answer" });
    expect(shell.invoke).toHaveBeenNthCalledWith(1, "current_incoming_call", {});
  });

  it("rejects with the failure text", async () => {
    installShell({
      incoming_call_action: () => {
        throw "no incoming call";
      },
    });
    await expect(page_invoke_command("incoming_call_action", { action: "answer" })).rejects.toBe("no incoming call");
  });

  it("rejects every call with a clear text when the shell injected no bridge", async () => {
    await expect(page_invoke_command("current_incoming_call")).rejects.toBe(BRIDGE_MISSING);
    await expect(page_listen_event("incoming-call:update", () => {})).rejects.toBe(BRIDGE_MISSING);
  });

  it("rejects a throwing invoke instead of throwing", async () => {
    window.__SHELL__ = {
      invoke: () => {
        throw new Error("broken");
      },
      listen: vi.fn(),
    };
    await expect(page_invoke_command("x")).rejects.toBe("Error: broken");
  });

  it("delivers events until unlistened, then drops them even if the native side still sends", async () => {
    const shell = installShell();
    const seen: unknown[] = [];
    const unlisten = await page_listen_event<string>("incoming-call:update", (e) => seen.push(e.payload));
    shell.emit("incoming-call:update", "first");
    shell.emit("other", "ignored");
    expect(seen).toEqual(["first"]);

    // The native stand-in keeps the handler it was given; the page-side entry is gone.
    const nativeHandler = shell.listen.mock.calls[0][1];
    page_unlisten_event(unlisten);
    page_unlisten_event(unlisten);
    nativeHandler({ event: "incoming-call:update", id: 9, payload: "late" });
    expect(seen).toEqual(["first"]);
    expect(shell.unlisten).toHaveBeenCalledTimes(1);
  });

  it("passes a refused subscription on as its text", async () => {
    const shell = installShell();
    shell.listen.mockRejectedValueOnce("not allowed");
    await expect(page_listen_event("incoming-call:update", () => {})).rejects.toBe("not allowed");
  });

  it("gives every registered callback its own id", () => {
    const a = page_register_callback(() => {});
    const b = page_register_callback(() => {});
    expect(a).not.toBe(b);
  });
});
