// The page bridge, run at document start in every frame of every window: the only way a
// page reaches native code. Pages call `window.__SHELL__.invoke(command, args)` and
// `window.__SHELL__.listen(event, handler)`.
//
// It runs before any script of the page and keeps its own references to every built-in it
// uses, so a page that later replaces Map, JSON, fetch, Promise.prototype.then and the like can
// neither read what the bridge receives nor forge its answers. Events reach a document through
// its own event channel: one streamed answer, opened with the document's first listener, that
// carries one JSON line per event for that document's listeners only (the handlers it is for,
// and the payload once). The bridge tells the shell how much of the channel it has read: a
// document that stops reading loses its channel once too much waits for it.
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

  const apply = Reflect.apply;
  const getter = (object, name) => {
    const found = Object.getOwnPropertyDescriptor(object, name);
    return found ? found.get : undefined;
  };
  const PromiseOf = Promise;
  const then = Promise.prototype.then;
  const MapOf = Map;
  const mapGet = Map.prototype.get;
  const mapSet = Map.prototype.set;
  const mapDelete = Map.prototype.delete;
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const fetchOf = window.fetch;
  const responseOk = getter(Response.prototype, "ok");
  const responseBody = getter(Response.prototype, "body");
  const responseText = Response.prototype.text;
  const getReader = ReadableStream.prototype.getReader;
  const readChunk = ReadableStreamDefaultReader.prototype.read;
  const byteLength = getter(Object.getPrototypeOf(Uint8Array.prototype), "byteLength");
  const Decoder = TextDecoder;
  const decode = TextDecoder.prototype.decode;
  const indexOf = String.prototype.indexOf;
  const slice = String.prototype.slice;
  const toText = String;
  const encode = encodeURIComponent;
  const create = Object.create;
  const freeze = Object.freeze;
  const defineProperty = Object.defineProperty;
  const later = setTimeout;
  const here = window.location;
  const hrefOf = getter(here, "href") || getter(Object.getPrototypeOf(here), "href");

  // Objects handed to built-ins have no prototype: nothing a page adds to Object.prototype
  // is read while they are used.
  const record = (entries) => {
    const out = create(null);
    for (let i = 0; i < entries.length; i += 2) out[entries[i]] = entries[i + 1];
    return out;
  };
  const frameUrl = () => (hrefOf ? apply(hrefOf, here, []) : here.href);
  const failureText = (error) => toText((error && error.message) || error);

  function post(command, body) {
    const headers = record(["Content-Type", "application/json", "Shell-Frame-Url", frameUrl()]);
    return apply(fetchOf, window, ["ipc://localhost/" + encode(command), record(["method", "POST", "body", body, "headers", headers])]);
  }

  function invoke(command, args) {
    return new PromiseOf((resolve, reject) => {
      let body;
      try {
        body = stringify(args === undefined ? {} : args);
      } catch (error) {
        reject(failureText(error));
        return;
      }
      apply(then, post(command, body), [
        (response) => {
          const ok = apply(responseOk, response, []);
          apply(then, apply(responseText, response, []), [
            (text) => {
              let value = null;
              try {
                value = text === "" ? null : parse(text);
              } catch (_) {
                value = text;
              }
              if (ok) resolve(value);
              else reject(typeof value === "string" ? value : stringify(value));
            },
            (error) => reject(failureText(error)),
          ]);
        },
        (error) => reject(failureText(error)),
      ]);
    });
  }

  const callbacks = new MapOf();
  let nextCallback = 1;
  let channel = null;  // a promise of this document's channel name, once opened

  // One line: {"event", "handlers": [[callback, listener id], ...], "payload"}. Each handler
  // gets a payload of its own, as if the event had come to it alone.
  function dispatch(line) {
    let message;
    try {
      message = parse(line);
    } catch (_) {
      return;
    }
    const handlers = message.handlers;
    if (!handlers) return;
    for (let i = 0; i < handlers.length; i++) {
      const handler = apply(mapGet, callbacks, [handlers[i][0]]);
      if (!handler) continue;
      const own = i === 0 ? message : parse(line);
      try {
        handler({ event: own.event, id: handlers[i][1], payload: own.payload });
      } catch (error) {
        later(() => {
          throw error;
        });
      }
    }
  }

  function openChannel() {
    if (channel) return channel;
    const opened = new PromiseOf((resolve, reject) => {
      const ended = (error) => {
        if (channel === opened) channel = null;
        reject(error);
      };
      apply(then, post("plugin:event|channel", "{}"), [
        (response) => {
          if (!apply(responseOk, response, [])) {
            apply(then, apply(responseText, response, []), [
              (text) => {
                let value = text;
                try {
                  value = parse(text);
                } catch (_) {}
                ended(typeof value === "string" ? value : stringify(value));
              },
              (error) => ended(failureText(error)),
            ]);
            return;
          }
          const reader = apply(getReader, apply(responseBody, response, []), []);
          const decoder = new Decoder();
          const options = record(["stream", true]);
          let pending = "";
          let name = null;
          // Bytes read from the channel, and the most the shell has been told of.
          let read = 0;
          let told = 0;
          let telling = false;
          const acknowledge = () => {
            if (telling || name === null || read === told) return;
            telling = true;
            const count = read;
            apply(then, invoke("plugin:event|ack", record(["channel", name, "read", count])), [
              () => {
                telling = false;
                told = count;
                acknowledge();
              },
              () => {
                telling = false;
              },
            ]);
          };
          const pump = () =>
            apply(then, apply(readChunk, reader, []), [
              (step) => {
                if (step.done) return ended("the event channel ended");
                read += apply(byteLength, step.value, []);
                pending += apply(decode, decoder, [step.value, options]);
                for (let at = apply(indexOf, pending, ["\n"]); at >= 0; at = apply(indexOf, pending, ["\n"])) {
                  const line = apply(slice, pending, [0, at]);
                  pending = apply(slice, pending, [at + 1]);
                  if (name !== null) {
                    dispatch(line);
                  } else {
                    name = parse(line).channel;
                    resolve(name);
                  }
                }
                acknowledge();
                pump();
              },
              () => ended("the event channel ended"),
            ]);
          pump();
        },
        (error) => ended(failureText(error)),
      ]);
    });
    channel = opened;
    return opened;
  }

  // `target` narrows the listener to events sent to one label: { kind: "Label", label }.
  function listen(event, handler, target) {
    return new PromiseOf((resolve, reject) => {
      apply(then, openChannel(), [
        (name) => {
          const callback = nextCallback++;
          apply(mapSet, callbacks, [callback, handler]);
          const args = record(["event", event, "target", target || record(["kind", "Any"]), "handler", callback, "channel", name]);
          apply(then, invoke("plugin:event|listen", args), [
            (eventId) =>
              resolve(() => {
                apply(mapDelete, callbacks, [callback]);
                return invoke("plugin:event|unlisten", record(["event", event, "eventId", eventId, "channel", name]));
              }),
            (error) => {
              apply(mapDelete, callbacks, [callback]);
              reject(error);
            },
          ]);
        },
        reject,
      ]);
    });
  }

  defineProperty(window, "__SHELL__", { value: freeze({ invoke, listen }), writable: false, configurable: false, enumerable: false });
})();
)JS";

}  // namespace shell
