import { act, render, screen, within } from "@testing-library/react";
import { StrictMode } from "react";
import { describe, expect, it, vi } from "vitest";
import { ThemeProvider } from "../../pages/src/incoming-call/components/ThemeProvider";
import type { IncomingCall } from "../../pages/src/incoming-call/incoming-call";
import { IncomingCallPage } from "../../pages/src/incoming-call/IncomingCallPage";
import { deferred, installShell } from "./shell-stub";

const UPDATE = "incoming-call:update";

const ada: IncomingCall = {
  callId: "c1",
  number: "+44 20 7946 0000",
  name: "Ada Lovelace",
  avatar: null,
  queueName: "Support – EMEA",
};
const anonymous: IncomingCall = { callId: "c2", number: "0800 123", name: null, avatar: null, queueName: null };

async function renderPage(current: IncomingCall | null, answers = {}) {
  const shell = installShell({ current_incoming_call: () => current, ...answers });
  const view = render(
    <StrictMode>
      <ThemeProvider defaultTheme="light" storageKey="vc-ui-theme">
        <IncomingCallPage />
      </ThemeProvider>
    </StrictMode>,
  );
  // Let the initial query and the subscription settle.
  await act(async () => {});
  return { shell, ...view };
}

const buttons = () => [
  screen.getByRole("button", { name: "Decline" }),
  screen.getByRole("button", { name: "Answer" }),
];

describe("incoming-call page: what it shows", () => {
  it("shows an empty window and the plain title while there is no call", async () => {
    const { container, shell } = await renderPage(null);
    expect(container.querySelector("main")).toBeEmptyDOMElement();
    expect(document.title).toBe("Incoming call");
    expect(shell.invoke).toHaveBeenCalledWith("current_incoming_call", {});
    expect(shell.listenerCount(UPDATE)).toBe(1);
  });

  it("shows a named caller with number, queue, initials and both buttons", async () => {
    await renderPage(ada);
    expect(screen.getByText("Incoming call")).toBeInTheDocument();
    const label = screen.getByText("Ada Lovelace");
    expect(label).toHaveAttribute("title", "Ada Lovelace");
    expect(screen.getByText("+44 20 7946 0000")).toBeInTheDocument();
    expect(screen.getByText("Support – EMEA")).toHaveAttribute("title", "Support – EMEA");
    expect(screen.getByText("AL")).toBeInTheDocument();
    expect(buttons().map((b) => b.getAttribute("type"))).toEqual(["button", "button"]);
    expect(buttons().every((b) => !(b as HTMLButtonElement).disabled)).toBe(true);
    expect(screen.getByText("Decline").compareDocumentPosition(screen.getByText("Answer"))).toBe(
      Node.DOCUMENT_POSITION_FOLLOWING,
    );
    expect(document.title).toBe("Incoming call – Ada Lovelace");
  });

  it.each([
    ["null", null],
    ["empty", ""],
  ])("with a %s name shows the number as label, without second line", async (_, name) => {
    const { container } = await renderPage({ ...anonymous, name, queueName: "" });
    expect(screen.getByText("0800 123")).toHaveAttribute("title", "0800 123");
    expect(screen.getAllByText("0800 123")).toHaveLength(1);
    expect(container.querySelector(".lucide-chevrons-right")).toBeNull();
    // No initials without a name: the user icon stands in.
    expect(container.querySelector(".lucide-user")).not.toBeNull();
    expect(document.title).toBe("Incoming call – 0800 123");
  });

  it("shows the user icon for a name without capitals", async () => {
    const { container } = await renderPage({ ...anonymous, name: "ada lovelace" });
    expect(container.querySelector(".lucide-user")).not.toBeNull();
  });

  it("keeps the fallback while the picture has not loaded", async () => {
    const { container } = await renderPage({ ...ada, avatar: "https://example.invalid/a.png" });
    expect(screen.getByText("AL")).toBeInTheDocument();
    expect(container.querySelector("img")).toBeNull();
  });

  it("titles a call with neither name nor number plainly", async () => {
    await renderPage({ ...anonymous, number: "" });
    expect(document.title).toBe("Incoming call");
  });

  it("follows updates: a new call replaces the shown one, null empties the window", async () => {
    const { shell, container } = await renderPage(ada);
    act(() => shell.emit(UPDATE, anonymous));
    expect(screen.queryByText("Ada Lovelace")).toBeNull();
    expect(document.title).toBe("Incoming call – 0800 123");
    act(() => shell.emit(UPDATE, null));
    expect(container.querySelector("main")).toBeEmptyDOMElement();
    expect(document.title).toBe("Incoming call");
  });

  it("does not let a late answer of the first query replace a newer update", async () => {
    const query = deferred<IncomingCall | null>();
    const { shell } = await renderPage(null, { current_incoming_call: () => query.promise });
    act(() => shell.emit(UPDATE, anonymous));
    await act(async () => query.resolve(ada));
    expect(screen.getByText("0800 123")).toBeInTheDocument();
    expect(screen.queryByText("Ada Lovelace")).toBeNull();
  });

  it("stays empty when the query and the subscription are refused", async () => {
    installShell({ current_incoming_call: () => { throw "denied"; } });
    window.__SHELL__!.listen = vi.fn(async () => { throw "denied"; });
    const { container } = render(<IncomingCallPage />);
    await act(async () => {});
    expect(container.querySelector("main")).toBeEmptyDOMElement();
  });
});

describe("incoming-call page: actions", () => {
  it("sends the action once, keeps both buttons disabled after success, until the next update", async () => {
    const { shell } = await renderPage(ada, { incoming_call_action: () => null });
    await act(async () => buttons()[1].click());
    expect(shell.invoke).toHaveBeenCalledWith("incoming_call_action", { action: "answer" });
    expect(buttons().every((b) => (b as HTMLButtonElement).disabled)).toBe(true);

    act(() => shell.emit(UPDATE, anonymous));
    expect(buttons().every((b) => !(b as HTMLButtonElement).disabled)).toBe(true);
  });

  it("disables the buttons while the action is pending", async () => {
    const answer = deferred<null>();
    await renderPage(ada, { incoming_call_action: () => answer.promise });
    act(() => buttons()[0].click());
    expect(buttons().every((b) => (b as HTMLButtonElement).disabled)).toBe(true);
    await act(async () => answer.resolve(null));
  });

  it("logs a refused action, enables the buttons again and keeps the call", async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    const { shell } = await renderPage(ada, {
      incoming_call_action: () => {
        throw "no incoming call";
      },
    });
    await act(async () => buttons()[0].click());
    expect(shell.invoke).toHaveBeenCalledWith("incoming_call_action", { action: "decline" });
    expect(log).toHaveBeenCalledWith("Incoming call decline failed:", "no incoming call");
    expect(buttons().every((b) => !(b as HTMLButtonElement).disabled)).toBe(true);
    expect(screen.getByText("Ada Lovelace")).toBeInTheDocument();
  });

  it("re-enables the buttons on a null update after a successful action", async () => {
    const { shell } = await renderPage(ada, { incoming_call_action: () => null });
    await act(async () => buttons()[0].click());
    act(() => shell.emit(UPDATE, null));
    act(() => shell.emit(UPDATE, ada));
    expect(buttons().every((b) => !(b as HTMLButtonElement).disabled)).toBe(true);
  });
});

describe("incoming-call page: subscription", () => {
  it("unsubscribes when unmounted", async () => {
    const { shell, unmount } = await renderPage(ada);
    unmount();
    expect(shell.listenerCount(UPDATE)).toBe(0);
  });

  it("unsubscribes at once when the subscription completes after unmounting", async () => {
    const shell = installShell({ current_incoming_call: () => null });
    const late = deferred<void>();
    const listen = shell.listen.getMockImplementation()!;
    shell.listen.mockImplementation(async (event, handler) => {
      await late.promise;
      return listen(event, handler);
    });
    const { unmount } = render(<IncomingCallPage />);
    unmount();
    await act(async () => late.resolve());
    expect(shell.unlisten).toHaveBeenCalledWith(UPDATE);
    expect(shell.listenerCount(UPDATE)).toBe(0);
  });
});

describe("incoming-call page: theme", () => {
  function renderThemed() {
    installShell({ current_incoming_call: () => null });
    render(
      <ThemeProvider defaultTheme="light" storageKey="vc-ui-theme">
        <IncomingCallPage />
      </ThemeProvider>,
    );
    return document.documentElement.classList;
  }

  const matchMedia = (dark: boolean) =>
    vi.fn((query: string) => ({ matches: dark && query === "(prefers-color-scheme: dark)" }) as MediaQueryList);

  it.each([
    ["nothing stored", null, false, "light"],
    ["an empty value", "", false, "light"],
    ["dark", "dark", false, "dark"],
    ["light", "light", true, "light"],
    ["system on a dark desktop", "system", true, "dark"],
    ["system on a light desktop", "system", false, "light"],
    ["a value that is no class name", "sea green", false, "light"],
  ])("%s gives the %s class", (_, stored, darkDesktop, expected) => {
    if (stored !== null) window.localStorage.setItem("vc-ui-theme", stored);
    vi.stubGlobal("matchMedia", matchMedia(darkDesktop as boolean));
    const classes = renderThemed();
    expect([...classes]).toEqual([expected]);
    expect(window.localStorage.getItem("vc-ui-theme")).toBe(stored);
  });
});
