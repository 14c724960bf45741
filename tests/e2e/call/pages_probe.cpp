// The two app pages of the embedded page table in the real shell (GTK engine) in a private X
// session (run through tests/e2e/harness/session.sh):
//
//   pages_probe SCREENSHOT_SCRIPT OUT_DIR
//
// Opens app://localhost/desktop-launcher.html and app://localhost/incoming-call.html in two
// windows labelled as the application labels them. A probe script, added at document start,
// waits for each page to do its work and reports through the page bridge ("probe_report"):
// - the launcher's module script ran (its probe of an unreachable web app ends on the offline
//   panel) and its style sheet applies;
// - the call page's module script rendered the call that `current_incoming_call` answered,
//   its style sheet applies, and the caller's name is drawn with the embedded Inter font;
// - every module script and module preload of both pages was loaded from the built-in scheme
//   with a JavaScript media type.
// Screenshots of both windows are saved in OUT_DIR. Exits 0 when every check held; prints each
// failed check on standard error.
#include <glib.h>

#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <tuple>

#include "app_acl/app_acl.hpp"
#include "app_pages/app_pages.hpp"
#include "shell/app.hpp"
#include "shell/assets.hpp"
#include "shell/commands.hpp"
#include "shell/gtk/engine.hpp"

#include "checks.hpp"

namespace {

using shell::Json;
using shell::OrderedJson;

using e2e::expect;
using e2e::failures;

constexpr const char* kLauncherTitle = "pages probe: launcher";
constexpr const char* kCallTitle = "pages probe: incoming call";
constexpr int kTimeoutSeconds = 60;

// Shared part of both probes: the page's module scripts and module preloads, each fetched again
// for its status and media type, and whether resource timing saw it load.
constexpr const char* kProbeCommon = R"JS(
const probeUntil = async (test, ms) => {
  const end = Date.now() + ms;
  while (!test()) {
    if (Date.now() > end) return false;
    await new Promise((r) => setTimeout(r, 50));
  }
  return true;
};
const probeModules = async () => {
  const urls = [...document.querySelectorAll('script[type=module][src]')].map((s) => s.src)
    .concat([...document.querySelectorAll('link[rel=modulepreload]')].map((l) => l.href));
  const timed = performance.getEntriesByType('resource').map((e) => e.name);
  return Promise.all(urls.map(async (url) => {
    const answer = await fetch(url).then((r) => ({ status: r.status, type: r.headers.get('content-type') }),
                                         (e) => ({ status: 0, type: String(e) }));
    return { url, timed: timed.includes(url), ...answer };
  }));
};
const probeReport = (report) => window.__SHELL__.invoke('probe_report', { report });
const probeRun = (body) => window.addEventListener('load', () => {
  body().then(probeReport, (e) => probeReport({ error: String((e && e.stack) || e) }));
});
)JS";

// The main window's initialisation script sets the web-app URL before the launcher runs; here it
// names a port nothing listens on, so the launcher's probe fails and it shows its offline panel.
constexpr const char* kLauncherProbe = R"JS(
window.__VEDOZ_AZO_VAV__ = 'http://127.0.0.1:9/';
probeRun(async () => {
  const offline = () => document.getElementById('offline');
  const r = {};
  r.offlineShown = await probeUntil(() => offline() && !offline().hidden, 15000);
  r.connectingHidden = !!document.getElementById('connecting')?.hidden;
  const button = document.getElementById('retry');
  r.buttonBackground = button ? getComputedStyle(button).backgroundColor : null;
  r.modules = await probeModules();
  return r;
});
)JS";

constexpr const char* kCallProbe = R"JS(
probeRun(async () => {
  const root = document.getElementById('root');
  const r = {};
  r.rendered = await probeUntil(() => root && root.innerText.includes('Ada Lovelace'), 15000);
  r.rootChildren = root ? root.childElementCount : -1;
  // The title follows the render in an effect.
  await probeUntil(() => document.title !== 'Incoming call', 5000);
  r.title = document.title;
  const main = document.querySelector('main');
  r.mainBackground = main ? getComputedStyle(main).backgroundColor : null;
  const name = [...document.querySelectorAll('span')].find((s) => s.textContent === 'Ada Lovelace');
  r.nameFont = name ? getComputedStyle(name).fontFamily : null;
  r.nameWeight = name ? getComputedStyle(name).fontWeight : null;
  await document.fonts.ready;
  r.interFaces = [...document.fonts].filter((f) => f.family.replace(/"/g, '') === 'Inter Variable')
    .map((f) => ({ status: f.status, weight: f.weight, unicodeRange: f.unicodeRange }));
  r.interForName = (await document.fonts.load('600 20px "Inter Variable"', 'Ada Lovelace')).length;
  r.interReady = document.fonts.check('600 20px "Inter Variable"', 'Ada Lovelace');
  r.modules = await probeModules();
  return r;
});
)JS";

// The call the call page is given when it asks for the current one.
OrderedJson ada() {
  OrderedJson call = OrderedJson::object();
  call["callId"] = "c1";
  call["number"] = "+1 555 0100";
  call["name"] = "Ada Lovelace";
  call["avatar"] = nullptr;
  call["queueName"] = "Sales";
  return call;
}

// The member `key` of `object` when it is a string, else "".
std::string text(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

class PagesProbe {
 public:
  PagesProbe(std::string screenshot_script, std::string out_dir)
      : screenshot_script_(std::move(screenshot_script)), out_dir_(std::move(out_dir)) {}

  int run() {
    shell::AppBuilder builder = shell::new_app_builder(&shell::gtk::create_engine);
    shell::set_command_handler(builder, [this](shell::PageCommand& command) { return dispatch(command); });
    shell::set_setup_hook(builder, [this](shell::AppHandle app) { return setup(std::move(app)); });
    auto built = shell::build_app(std::move(builder), context());
    if (!built) {
      expect(false, "the application is built: " + built.error().message);
      return 1;
    }
    app_ = *built;
    return shell::run_app(app_, nullptr);
  }

 private:
  shell::Context context() {
    shell::Context context;
    context.config.product_name = "Pages probe";
    context.config.version = "1.0.3";
    context.config.identifier = "zozer.varnu.PagesProbe";
    context.package_info.name = "pages-probe";
    context.package_info.version = shell::SemVer{1, 0, 3, "", ""};
    // The application's rules, plus the probe's own command for both local pages.
    auto manifests = app_acl::manifests();
    manifests[std::string(shell::acl::kAppManifest)].permissions["allow-probe-report"] =
        shell::acl::Permission{"allow-probe-report", {"probe_report"}, {}};
    auto resolved = app_acl::build_time_access(manifests);
    shell::acl::Capability probe{"pages-probe", "", {"main", "incoming-call"}, {}, true, {}, {"allow-probe-report"}};
    auto granted = shell::acl::resolve_capability(manifests, probe, resolved);
    expect(granted.has_value(), "the probe's capability resolves");
    context.access_checker = shell::acl::create_access_checker(std::move(manifests), std::move(resolved));
    context.assets = std::make_shared<shell::EmbeddedAssets>(app_pages::embedded_page_table());
    return context;
  }

  shell::Result<void> setup(shell::AppHandle app) {
    g_timeout_add_seconds(
        kTimeoutSeconds,
        +[](gpointer self) -> gboolean {
          static_cast<PagesProbe*>(self)->give_up();
          return G_SOURCE_REMOVE;
        },
        this);
    // Side by side, so that neither hides the other in its screenshot.
    for (const auto& [label, title, page, probe, x] :
         {std::tuple{"main", kLauncherTitle, "desktop-launcher.html", kLauncherProbe, 0},
          std::tuple{"incoming-call", kCallTitle, "incoming-call.html", kCallProbe, 400}}) {
      shell::WindowOptions options;
      options.label = label;
      options.title = title;
      options.url = shell::WebviewUrl::app_page(page);
      options.width = 360;
      options.height = 440;
      options.initialization_script =
          shell::InitScript{std::string(kProbeCommon) + probe, shell::ScriptFrames::MainFrameOnly};
      if (std::string(label) == "incoming-call") options.related_to = "main";
      auto window = shell::new_webview_window(app, options);
      if (!window) return std::unexpected(window.error());
      expect(shell::set_window_position(*window, {x, 0}).has_value(), std::string(label) + " is placed");
    }
    return {};
  }

  bool dispatch(shell::PageCommand& command) {
    if (command.name() == "current_incoming_call") {
      shell::answer_command(command, ada());
      return true;
    }
    if (command.name() == "incoming_call_action") {
      shell::answer_command(command, OrderedJson(nullptr));
      return true;
    }
    if (command.name() == "probe_report") {
      auto report = shell::read_command_arg<shell::JsonView>(command, "report");
      shell::answer_command(command, OrderedJson(nullptr));
      if (!report) {
        expect(false, "probe_report carries a report: " + report.error().message);
      } else {
        reports_[command.window().label()] = **report;  // a test page's small report
      }
      // Screenshots once the last report's frame has reached the screen, outside this command.
      if (reports_.size() == 2 && !finishing_) {
        finishing_ = true;
        g_timeout_add(
            500,
            +[](gpointer self) -> gboolean {
              static_cast<PagesProbe*>(self)->finish();
              return G_SOURCE_REMOVE;
            },
            this);
      }
      return true;
    }
    return false;
  }

  // A module script runs only when the engine took its media type for JavaScript, and each
  // page's script imports the module-preload polyfill statically: the page's own work proves
  // both loaded. Here every one is also fetched again from the page. (Resource timing lists no
  // loads from custom schemes in this engine, and the engine hides the scheme's media type
  // from fetch's headers, so neither is checked.)
  static void check_modules(const std::string& page, const Json& report) {
    const Json modules = report.value("modules", Json::array());
    expect(modules.is_array() && modules.size() == 2, page + ": the page names its script and the polyfill");
    if (!modules.is_array()) return;
    for (const Json& module : modules) {
      const std::string url = text(module, "url");
      expect(url.starts_with("app://localhost/assets/"), page + ": module " + url + " is a built-in page");
      expect(module.value("status", 0) == 200, page + ": module " + url + " answers 200, got " + module.dump());
    }
  }

  void check_launcher(const Json& r) {
    const std::string page = "launcher";
    expect(!r.contains("error"), page + " probe ran: " + text(r, "error"));
    expect(r.value("offlineShown", false), page + ": the module script ran and showed the offline panel");
    expect(r.value("connectingHidden", false), page + ": the connecting panel was hidden");
    expect(text(r, "buttonBackground") == "rgb(37, 99, 235)",
           page + ": the page's style applies to its button, got " + r.value("buttonBackground", Json()).dump());
    check_modules(page, r);
  }

  void check_call(const Json& r) {
    const std::string page = "incoming call";
    expect(!r.contains("error"), page + " probe ran: " + text(r, "error"));
    expect(r.value("rendered", false), page + ": the module script rendered the caller");
    expect(r.value("rootChildren", 0) > 0, page + ": #root has children");
    expect(text(r, "title") == "Incoming call \u2013 Ada Lovelace", page + ": title " + text(r, "title"));
    const std::string background = text(r, "mainBackground");
    expect(!background.empty() && background != "rgba(0, 0, 0, 0)",
           page + ": the style sheet gives main its background, got " + background);
    expect(text(r, "nameFont").find("Inter Variable") != std::string::npos,
           page + ": the caller's name is set in Inter, got " + r.value("nameFont", Json()).dump());
    expect(text(r, "nameWeight") == "600", page + ": the caller's name has weight 600");
    bool loaded = false;
    std::size_t faces = 0;
    for (const Json& face : r.value("interFaces", Json::array())) {
      ++faces;
      loaded = loaded || text(face, "status") == "loaded";
    }
    expect(faces == 7, page + ": the style sheet declares the seven Inter faces, got " + std::to_string(faces));
    expect(loaded,
           page + ": an Inter face was loaded from the built-in scheme: " + r.value("interFaces", Json()).dump());
    expect(r.value("interForName", 0) > 0, page + ": Inter covers the caller's name");
    expect(r.value("interReady", false), page + ": Inter at weight 600 is ready for the caller's name");
    check_modules(page, r);
  }

  void finish() {
    std::fprintf(stderr, "launcher report: %s\nincoming-call report: %s\n", reports_["main"].dump().c_str(),
                 reports_["incoming-call"].dump().c_str());
    try {
      check_launcher(reports_["main"]);
      check_call(reports_["incoming-call"]);
    } catch (const std::exception& error) {
      expect(false, std::string("a report has the expected shape: ") + error.what());
    }
    screenshot("pages-launcher.png", kLauncherTitle);
    screenshot("pages-incoming-call.png", kCallTitle);
    shell::exit_app(app_, failures == 0 ? 0 : 1);
  }

  void screenshot(const std::string& file, const std::string& title) {
    std::string path = out_dir_ + "/" + file;
    const gchar* argv[] = {"/usr/bin/python3", screenshot_script_.c_str(), path.c_str(), title.c_str(), nullptr};
    gint status = 0;
    GError* error = nullptr;
    bool ran = g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr,
                            nullptr, &status, &error);
    expect(ran && g_spawn_check_wait_status(status, nullptr),
           "screenshot " + file + " is saved" + (error ? std::string(": ") + error->message : ""));
    if (error) g_error_free(error);
  }

  void give_up() {
    std::string seen;
    for (const auto& [label, report] : reports_) seen += " [" + label + ": " + report.dump() + "]";
    expect(false, "time-out; reports seen:" + seen);
    shell::exit_app(app_, 1);
  }

  std::string screenshot_script_;
  std::string out_dir_;
  shell::AppHandle app_;
  std::map<std::string, Json> reports_;
  bool finishing_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: pages_probe SCREENSHOT_SCRIPT OUT_DIR\n");
    return 2;
  }
  int code = 1;
  {
    PagesProbe probe(argv[1], argv[2]);
    code = probe.run();
  }
  std::fprintf(stderr, "%s (%d failed checks)\n", failures == 0 && code == 0 ? "PASSED" : "FAILED", failures);
  return failures == 0 && code == 0 ? 0 : 1;
}
