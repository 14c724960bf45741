// Waits until the hosted web app answers, then replaces this page with it. The main
// window's initialisation script sets the web-app URL before this module runs.

declare global {
  interface Window {
    __VEDOZ_AZO_VAV__?: string;
  }
}

export const RETRY_MS = 10_000;
export const PROBE_TIMEOUT_MS = 10_000;

const appUrl = window.__VEDOZ_AZO_VAV__;
let inFlight = false;
let retryTimer: ReturnType<typeof setTimeout> | undefined;

const retryButton = document.getElementById("retry") as HTMLButtonElement | null;

/**
 * True when the web-app origin answers at all. The probe always lies at the origin's
 * root, whatever path the web-app URL has; a no-cors answer is opaque, so any status
 * counts as reachable. A network error or the time-out answers false.
 */
export async function probeWebApp(url: string): Promise<boolean> {
  const controller = new AbortController();
  const timeout = setTimeout(() => controller.abort(), PROBE_TIMEOUT_MS);
  try {
    const probe = new URL(`/version.json?t=${Date.now()}`, url);
    await fetch(probe.href, { mode: "no-cors", cache: "no-store", signal: controller.signal });
    return true;
  } catch {
    return false;
  } finally {
    clearTimeout(timeout);
  }
}

/** One attempt to enter the web app; does nothing while another attempt runs. */
export async function attemptConnect(): Promise<void> {
  if (!appUrl || inFlight) return;
  inFlight = true;
  if (retryButton) retryButton.disabled = true;
  clearTimeout(retryTimer);
  retryTimer = undefined;

  if (await probeWebApp(appUrl)) {
    // Leaving for good: the attempt stays "in flight" so nothing starts another one.
    window.location.replace(appUrl);
    return;
  }

  inFlight = false;
  if (retryButton) retryButton.disabled = false;
  document.getElementById("connecting")?.setAttribute("hidden", "");
  document.getElementById("offline")?.removeAttribute("hidden");
  retryTimer = setTimeout(() => void attemptConnect(), RETRY_MS);
}

retryButton?.addEventListener("click", () => void attemptConnect());
window.addEventListener("online", () => void attemptConnect());
void attemptConnect();
