// The page bridge, run at document start in every frame of every window: the only way a
// page reaches native code. Pages call `window.__SHELL__.invoke(command, args)` and
// `window.__SHELL__.listen(event, handler)`.
#include <string_view>

namespace shell {

extern const std::string_view kBridgeScript;

const std::string_view kBridgeScript = R"JS((() => {
  if (Object.prototype.hasOwnProperty.call(window, "__SHELL__")) return;
  // The shell's own pages may be framed by its own pages only: framed by any other page, the
  // document stops before its first script and gets no bridge.
  if (location.protocol === "app:") {
    const ancestors = location.ancestorOrigins;
    for (let i = 0; i < ancestors.length; i++) {
      if (ancestors[i] !== "app://localhost") {
        window.stop();
        return;
      }
    }
  }
  const callbacks = new Map();
  // Callback numbers start at a random point in each document, so an event meant for a page
  // that has gone can never reach a callback of the page that replaced it.
  const seed = new Uint32Array(1);
  crypto.getRandomValues(seed);
  let nextCallback = seed[0] * 1024 + 1;

  function invoke(command, args) {
    const body = JSON.stringify(args === undefined ? {} : args);
    return fetch("ipc://localhost/" + encodeURIComponent(command), {
      method: "POST",
      body,
      headers: { "Content-Type": "application/json", "Shell-Frame-Url": window.location.href },
    }).then(
      async (response) => {
        const text = await response.text();
        let value = null;
        try {
          value = text === "" ? null : JSON.parse(text);
        } catch (_) {
          value = text;
        }
        if (response.ok) return value;
        throw typeof value === "string" ? value : JSON.stringify(value);
      },
      (error) => {
        throw String((error && error.message) || error);
      },
    );
  }

  function registerCallback(callback) {
    const id = nextCallback++;
    callbacks.set(id, callback);
    return id;
  }

  // `target` narrows the listener to events sent to one label: { kind: "Label", label }.
  async function listen(event, handler, target) {
    const callback = registerCallback(handler);
    let eventId;
    try {
      eventId = await invoke("plugin:event|listen", { event, target: target || { kind: "Any" }, handler: callback });
    } catch (error) {
      callbacks.delete(callback);
      throw error;
    }
    return async () => {
      callbacks.delete(callback);
      await invoke("plugin:event|unlisten", { event, eventId });
    };
  }

  const define = (name, value) =>
    Object.defineProperty(window, name, { value, writable: false, configurable: false, enumerable: false });
  define("__SHELL__", Object.freeze({ invoke, listen }));
  define("__SHELL_EMIT__", (callback, message) => {
    const handler = callbacks.get(callback);
    if (handler) handler(message);
  });
})();
)JS";

}  // namespace shell
