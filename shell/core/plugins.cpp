#include "shell/plugins.hpp"

#include "shell/detail/app_core.hpp"

namespace shell {

namespace {

// Cancels a primary click without Meta or Alt that the page has not cancelled itself, on a
// link meant for a new window (target "_blank", its own or the base element's) or on any
// link while Ctrl or Shift is held, when the address is http(s), mailto or tel; the address
// goes to the opener's page command. The listener sits on the window in the capture phase, so
// it sees the click before any handler of the page can stop its propagation, and it finds the
// link on the click's composed path: inside an open shadow root the target it is given is
// the shadow host, not the link.
constexpr std::string_view kLinkInterception = R"JS((() => {
  if (window.__SHELL_LINKS__) return;
  Object.defineProperty(window, "__SHELL_LINKS__", { value: true });
  window.addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const link = event.composedPath().find((node) => node instanceof Element && node.localName === "a");
    if (!link || !link.href) return;
    const base = document.querySelector("base[target]");
    const target = link.target || (base ? base.target : "");
    if (!(target === "_blank" || event.ctrlKey || event.shiftKey)) return;
    let address;
    try { address = new URL(link.href, document.baseURI); } catch (_) { return; }
    if (!["http:", "https:", "mailto:", "tel:"].includes(address.protocol)) return;
    event.preventDefault();
    if (window.__SHELL__) window.__SHELL__.invoke("plugin:opener|open_url", { url: address.href }).catch(() => {});
  }, true);
})();
)JS";

}  // namespace

Plugin deep_link_plugin() { return Plugin{"deep-link", Json::object(), nullptr}; }

Plugin opener_plugin(OpenerOptions options) {
  Plugin plugin{"opener", Json{{"interceptLinks", options.intercept_links}}, nullptr};
  if (options.intercept_links) {
    plugin.setup = [](AppCore& core) -> Result<void> {
      core.add_page_script(std::string(kLinkInterception));
      return {};
    };
  }
  return plugin;
}

}  // namespace shell
