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
#include "shell/detail/bridge.hpp"

namespace shell {

// A raw string literal, so the JavaScript is kept verbatim and C++ never parses it. In it, invoke
// resolves with the parsed answer body on an ok status, null when the body is empty and the raw
// text when it is not JSON, and rejects with a string otherwise. The channel's first line carries
// only its name, and each later line is an event. Acknowledgements send the running byte count,
// one request at a time. A refused reopen waits 1000 ms, then doubles the wait up to 32000 ms.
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
  const cancelReader = ReadableStreamDefaultReader.prototype.cancel;
  const mapForEach = Map.prototype.forEach;
  const mapSize = getter(Map.prototype, "size");
  const addListener = EventTarget.prototype.addEventListener;
  const consoleOf = console;
  const warn = console.warn;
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

  // The document's listeners, by callback id: { event, target, handler, id, channel, pending,
  // settle }. `id` and `channel` name the listener's registration on the open channel; a
  // listener whose channel ended is registered again on the next one, so its handler and its
  // unlisten function keep working.
  const listeners = new MapOf();
  let nextCallback = 1;
  let channel = null;  // a promise of this document's channel name, once opening
  let current = null;  // the name of the open channel
  let generation = 0;  // counts channels: the end of one that was replaced is not news
  let reader = null;   // the open channel's reader
  let retry = 1000;    // the wait before opening a channel again after a refusal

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
      const entry = apply(mapGet, listeners, [handlers[i][0]]);
      if (!entry) continue;
      const own = i === 0 ? message : parse(line);
      try {
        entry.handler({ event: own.event, id: handlers[i][1], payload: own.payload });
      } catch (error) {
        later(() => {
          throw error;
        });
      }
    }
  }

  // A channel that ended while the document lives (not one it left behind by going): the
  // listeners are registered again on a new channel, and the page is told on the console.
  function channelEnded(why) {
    apply(warn, consoleOf, ["window.__SHELL__: the event channel ended (" + why + "); listening again, events sent meanwhile may have been lost"]);
    reopen();
  }

  function reopen() {
    if (apply(mapSize, listeners, []) === 0 || channel) return;
    apply(then, openChannel(), [
      () => {
        retry = 1000;
        apply(mapForEach, listeners, [(entry, callback) => register(callback, entry)]);
      },
      (error) => {
        apply(warn, consoleOf, ["window.__SHELL__: cannot listen again: " + failureText(error)]);
        later(reopen, retry);
        retry = retry < 30000 ? retry * 2 : retry;
      },
    ]);
  }

  function openChannel() {
    if (channel) return channel;
    const mine = ++generation;
    const opened = new PromiseOf((resolve, reject) => {
      let named = false;
      const ended = (error) => {
        if (generation !== mine) return;
        if (channel === opened) channel = null;
        current = null;
        reader = null;
        if (named) channelEnded(error);
        else reject(error);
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
          const own = apply(getReader, apply(responseBody, response, []), []);
          if (generation === mine) reader = own;
          const decoder = new Decoder();
          const options = record(["stream", true]);
          let pending = "";
          let name = null;
          // Bytes read from the channel, and the most the shell has been told of.
          let read = 0;
          let told = 0;
          let telling = false;
          const acknowledge = () => {
            if (telling || name === null || read === told || generation !== mine) return;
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
            apply(then, apply(readChunk, own, []), [
              (step) => {
                if (step.done) return ended("the client ended it");
                read += apply(byteLength, step.value, []);
                // Only the new text is searched for the end of a line: a line of megabytes
                // arrives in many pieces, and searching all of it again at each one would cost
                // the square of its length.
                const text = apply(decode, decoder, [step.value, options]);
                let from = 0;
                for (let at = apply(indexOf, text, ["\n"]); at >= 0; at = apply(indexOf, text, ["\n", from])) {
                  const line = pending + apply(slice, text, [from, at]);
                  pending = "";
                  from = at + 1;
                  if (name !== null) {
                    dispatch(line);
                  } else {
                    name = parse(line).channel;
                    named = true;
                    if (generation === mine) current = name;
                    resolve(name);
                  }
                }
                pending += apply(slice, text, [from]);
                acknowledge();
                pump();
              },
              (error) => ended(failureText(error)),
            ]);
          pump();
        },
        (error) => ended(failureText(error)),
      ]);
    });
    channel = opened;
    return opened;
  }

  // Registers listener `callback` on the open channel unless it is registered there already.
  // The first registration settles the page's listen; later ones are the bridge's own.
  function register(callback, entry) {
    if (entry.pending || (current !== null && entry.channel === current)) return;
    entry.pending = true;
    const settle = (error) => {
      const done = entry.settle;
      entry.settle = null;
      if (done) done(error);
      else if (error !== null) apply(warn, consoleOf, ["window.__SHELL__: cannot listen again to " + entry.event + ": " + error]);
    };
    apply(then, openChannel(), [
      (name) => {
        const args = record(["event", entry.event, "target", entry.target, "handler", callback, "channel", name]);
        apply(then, invoke("plugin:event|listen", args), [
          (eventId) => {
            entry.pending = false;
            if (apply(mapGet, listeners, [callback]) !== entry) {
              // Unlistened meanwhile.
              invoke("plugin:event|unlisten", record(["event", entry.event, "eventId", eventId, "channel", name]));
              return;
            }
            entry.id = eventId;
            entry.channel = name;
            settle(null);
            if (name !== current) register(callback, entry);  // that channel ended meanwhile
          },
          (error) => {
            entry.pending = false;
            if (name !== current && apply(mapGet, listeners, [callback]) === entry) {
              register(callback, entry);  // that channel ended meanwhile: the next one
              return;
            }
            apply(mapDelete, listeners, [callback]);
            settle(error);
          },
        ]);
      },
      (error) => {
        entry.pending = false;
        // A listener that never listened fails; one that did waits for the next channel.
        if (entry.settle) {
          apply(mapDelete, listeners, [callback]);
          settle(error);
        }
      },
    ]);
  }

  // `target` narrows the listener to events sent to one label: { kind: "Label", label }.
  function listen(event, handler, target) {
    return new PromiseOf((resolve, reject) => {
      const callback = nextCallback++;
      const entry = record(["event", event, "target", target || record(["kind", "Any"]), "handler", handler, "id", null,
                            "channel", null, "pending", false, "settle", null]);
      const unlisten = () => {
        const listening = apply(mapGet, listeners, [callback]) === entry;
        apply(mapDelete, listeners, [callback]);
        // Not registered on the open channel (any more): nothing there to drop.
        if (!listening || entry.channel === null || entry.channel !== current) return new PromiseOf((done) => done(null));
        return invoke("plugin:event|unlisten", record(["event", event, "eventId", entry.id, "channel", entry.channel]));
      };
      entry.settle = (error) => (error === null ? resolve(unlisten) : reject(error));
      apply(mapSet, listeners, [callback, entry]);
      register(callback, entry);
    });
  }

  // A document restored from the back/forward cache lost its channel while it was away: it
  // listens again on a new one.
  let hiddenAt = -1;
  apply(addListener, window, ["pagehide", (event) => {
    if (event.persisted) hiddenAt = generation;
  }, true]);
  apply(addListener, window, ["pageshow", (event) => {
    if (!event.persisted || hiddenAt !== generation) return;
    hiddenAt = -1;
    if (reader) {
      try {
        apply(cancelReader, reader, []);
      } catch (_) {}
    }
    ++generation;
    channel = null;
    current = null;
    reader = null;
    if (apply(mapSize, listeners, []) > 0) channelEnded("the page was restored from the back/forward cache");
  }, true]);

  defineProperty(window, "__SHELL__", { value: freeze({ invoke, listen }), writable: false, configurable: false, enumerable: false });
})();
)JS";

}  // namespace shell
