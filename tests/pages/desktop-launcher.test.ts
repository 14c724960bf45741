import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import html from "../../pages/desktop-launcher.html?raw";

const START = Date.UTC(2025, 0, 2, 3, 4, 5);
const APP = "https://app.example.test/";

type Probe = (url: string, init: RequestInit) => Promise<Response>;

const reachable = (status: number): Probe => async () => new Response(null, { status });
const networkError: Probe = async () => {
  throw new TypeError("Failed to fetch");
};
/** Never answers; fails only when the launcher aborts it. */
const hanging: Probe = (_, init) =>
  new Promise((_resolve, reject) => {
    init.signal!.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError")));
  });

async function startLauncher(appUrl: string | undefined, ...probes: Probe[]) {
  const parsed = new DOMParser().parseFromString(html, "text/html").documentElement;
  document.documentElement.innerHTML = parsed.innerHTML;
  for (const { name, value } of parsed.attributes) document.documentElement.setAttribute(name, value);
  // The page's own script tag is not run by the parser; the module is imported below.
  if (appUrl === undefined) delete window.__VEDOZ_AZO_VAV__;
  else window.__VEDOZ_AZO_VAV__ = appUrl;

  const queue = [...probes];
  const fetch = vi.fn((url: string, init: RequestInit) => {
    const probe = queue.shift();
    if (!probe) throw new Error(`unexpected probe ${url}`);
    return probe(url, init);
  });
  const replace = vi.fn();
  vi.stubGlobal("fetch", fetch);
  vi.stubGlobal("location", { replace });

  vi.resetModules();
  windowListeners = vi.spyOn(window, "addEventListener");
  const launcher = await import("../../pages/src/launcher/desktop-launcher");
  await vi.advanceTimersByTimeAsync(0);
  return { fetch, replace, launcher };
}

let windowListeners: ReturnType<typeof vi.spyOn<Window, "addEventListener">> | undefined;

const panel = (id: string) => document.getElementById(id)!;
const retryButton = () => document.getElementById("retry") as HTMLButtonElement;

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(START);
});
afterEach(() => {
  // Each test loads the script afresh; the window outlives the test, so drop its listeners.
  for (const [type, listener] of windowListeners?.mock.calls ?? []) window.removeEventListener(type, listener);
  windowListeners = undefined;
  vi.useRealTimers();
  delete window.__VEDOZ_AZO_VAV__;
});

describe("launcher page", () => {
  it("starts on the connecting panel with its texts", async () => {
    await startLauncher(undefined);
    expect(document.title).toBe("varnu.zozer");
    expect(document.documentElement.lang).toBe("en");
    expect(panel("connecting")).not.toHaveAttribute("hidden");
    expect(panel("connecting").textContent?.trim()).toBe("Connecting to varnu.zozer\u2026");
    expect(panel("offline")).toHaveAttribute("hidden");
    expect(panel("offline").querySelector("h1")?.textContent).toBe("Can't reach varnu.zozer");
    expect(panel("offline").querySelector("p")?.textContent).toBe(
      "Check your internet connection. varnu.zozer opens as soon as it's back.",
    );
    expect(retryButton().type).toBe("button");
    expect(retryButton().textContent).toBe("Try again");
  });

  it.each([200, 204, 404, 500])("enters the web app when the probe answers %i", async (status) => {
    const { replace } = await startLauncher(APP, reachable(status));
    expect(replace).toHaveBeenCalledExactlyOnceWith(APP);
    expect(retryButton().disabled).toBe(true);
    expect(panel("offline")).toHaveAttribute("hidden");
  });

  it("counts an opaque no-cors answer as reachable", async () => {
    const opaque: Probe = async () => Response.error();
    const { replace } = await startLauncher(APP, opaque);
    expect(replace).toHaveBeenCalledWith(APP);
  });

  it("probes /version.json at the origin's root, uncached, and navigates to the whole URL", async () => {
    const url = "https://app.example.test:8443/team/inbox/?x=1";
    const { fetch, replace } = await startLauncher(url, reachable(200));
    expect(fetch).toHaveBeenCalledExactlyOnceWith(
      `https://app.example.test:8443/version.json?t=${START}`,
      expect.objectContaining({ mode: "no-cors", cache: "no-store", signal: expect.any(AbortSignal) }),
    );
    expect(replace).toHaveBeenCalledWith(url);
  });

  it.each([
    ["missing", undefined],
    ["empty", ""],
  ])("does nothing when the web-app URL is %s", async (_, url) => {
    const { fetch } = await startLauncher(url);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(fetch).not.toHaveBeenCalled();
    expect(panel("connecting")).not.toHaveAttribute("hidden");
    window.dispatchEvent(new Event("online"));
    expect(fetch).not.toHaveBeenCalled();
  });

  it("shows the offline panel after a network error and retries after RETRY_MS with a new t", async () => {
    const { fetch, replace, launcher } = await startLauncher(APP, networkError, reachable(200));
    expect(launcher.RETRY_MS).toBe(10_000);
    expect(panel("connecting")).toHaveAttribute("hidden");
    expect(panel("offline")).not.toHaveAttribute("hidden");
    expect(retryButton().disabled).toBe(false);
    expect(replace).not.toHaveBeenCalled();

    await vi.advanceTimersByTimeAsync(9_999);
    expect(fetch).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(fetch).toHaveBeenCalledTimes(2);
    expect(fetch.mock.calls[1][0]).toBe(`${APP}version.json?t=${START + 10_000}`);
    expect(replace).toHaveBeenCalledWith(APP);
  });

  it("abandons a probe after PROBE_TIMEOUT_MS, so a silent origin is probed every 20 s", async () => {
    const { fetch, launcher } = await startLauncher(APP, hanging, hanging, hanging);
    expect(launcher.PROBE_TIMEOUT_MS).toBe(10_000);
    expect(panel("offline")).toHaveAttribute("hidden");
    await vi.advanceTimersByTimeAsync(10_000);
    expect(fetch.mock.calls[0][1].signal.aborted).toBe(true);
    expect(panel("offline")).not.toHaveAttribute("hidden");
    await vi.advanceTimersByTimeAsync(9_999);
    expect(fetch).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(fetch).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(fetch).toHaveBeenCalledTimes(3);
  });

  it("clears the time-out once the probe has answered", async () => {
    const { fetch } = await startLauncher(APP, networkError);
    await vi.advanceTimersByTimeAsync(15_000);
    expect(fetch.mock.calls[0][1].signal.aborted).toBe(false);
  });

  it("a click on Try again cancels the pending retry and probes at once", async () => {
    const { fetch } = await startLauncher(APP, networkError, networkError, networkError);
    await vi.advanceTimersByTimeAsync(3_000);
    retryButton().click();
    expect(fetch).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(0);
    // The first retry would have fired 10 s after the first failure; it was cancelled.
    await vi.advanceTimersByTimeAsync(7_000);
    expect(fetch).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(3_000);
    expect(fetch).toHaveBeenCalledTimes(3);
  });

  it("probes on the online event while waiting, and ignores it and clicks while probing", async () => {
    const { fetch, replace } = await startLauncher(APP, networkError, hanging, reachable(200));
    window.dispatchEvent(new Event("online"));
    expect(fetch).toHaveBeenCalledTimes(2);
    expect(retryButton().disabled).toBe(true);
    expect(panel("offline")).not.toHaveAttribute("hidden");

    window.dispatchEvent(new Event("online"));
    retryButton().click();
    await vi.advanceTimersByTimeAsync(5_000);
    expect(fetch).toHaveBeenCalledTimes(2);

    // The hanging probe times out; the next retry, 10 s later, finds the web app.
    await vi.advanceTimersByTimeAsync(5_000);
    expect(retryButton().disabled).toBe(false);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(fetch).toHaveBeenCalledTimes(3);
    expect(replace).toHaveBeenCalledWith(APP);
  });

  it("starts nothing more once it is leaving for the web app", async () => {
    const { fetch } = await startLauncher(APP, reachable(200));
    window.dispatchEvent(new Event("online"));
    retryButton().click();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(fetch).toHaveBeenCalledTimes(1);
  });

  it("treats a web-app URL that does not parse as unreachable instead of failing", async () => {
    const { fetch } = await startLauncher("not a url");
    expect(fetch).not.toHaveBeenCalled();
    expect(panel("offline")).not.toHaveAttribute("hidden");
  });
});
