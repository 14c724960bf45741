// Attacks from pages on the real shell (GTK engine, page bridge, access checker, the
// application's grants), one row per finding; run through tests/e2e/harness/session.sh:
//
//   attack_e2e
//
// | finding                                    | row                                            |
// |--------------------------------------------|------------------------------------------------|
// | deep JSON ends the UI process              | a granted page listens with a handler nested    |
// |                                            | 200,000 deep: refused with the depth text, and  |
// |                                            | the shell goes on answering                     |
// | refused origin's 200 MB body               | a foreign page posts 200 MB: refused unread;   |
// |                                            | this (UI) process grows by less than 2.5 times |
// |                                            | the body (WebKit's own copies; see below)      |
// | events reach other documents               | the granted page listens, then the window goes |
// |                                            | to a foreign page that replaced Map, JSON and  |
// |                                            | Promise methods at start: an event sent then   |
// |                                            | reaches no replaced method and no listener     |
// | a foreign page frames the web app and an   | the framed web app's listener gets its event;  |
// | app page                                   | the framed app page never runs                 |
// | granted iframe listener / removed iframe   | called while there; after its removal its      |
// |                                            | channel is gone at once                        |
// | blob: document of the web app              | allowed through the bridge                     |
// | crashed web process                        | e2e_web_process_crash (the real client)        |
//
// The page that replaces built-ins after the bridge started still gets its own events, and its
// replacements never see them. Exits 0 when every check held.
#include <glib.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <string>

#include "app_acl/app_acl.hpp"
#include "checks.hpp"
#include "page_server.hpp"
#include "shell/app.hpp"
#include "shell/assets.hpp"
#include "shell/commands.hpp"
#include "shell/detail/app_core.hpp"
#include "shell/gtk/engine.hpp"

namespace {

using e2e::expect;
using e2e::failures;
using shell::Json;
using shell::OrderedJson;

// WebKit hands the request body to the UI process whole, before the shell's handler runs, and
// keeps what it allocated for it (two copies of the body were measured). The shell itself reads
// none of a refused body: the growth stays below two and a half times the body.
constexpr std::size_t kBodyKb = 200 * 1024;
constexpr std::size_t kMemoryBoundKb = kBodyKb * 5 / 2;
constexpr const char* kSecret = "c-secret-4711";

std::size_t resident_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6));
  }
  return 0;
}

bool dispatch_command(shell::PageCommand& command) {
  if (command.name() == "show_notification") {
    auto title = shell::read_command_arg<std::string>(command, "title");
    if (!title) return shell::answer_command(command, std::unexpected(title.error())), true;
    shell::answer_command(command, OrderedJson(nullptr));
    return true;
  }
  return false;
}

// Shared by every page: `report` posts to the test with a fetch kept before anything is replaced.
constexpr const char* kPrelude = R"JS(
const keptFetch = window.fetch;
const keptStringify = JSON.stringify;
const report = (stage, data) =>
  keptFetch('REPORT_URL', { method: 'POST', mode: 'no-cors', body: keptStringify({ stage, ...data }) });
const call = (command, args) => window.__SHELL__.invoke(command, args).then((ok) => ({ ok }), (err) => ({ err }));
// Replaces built-ins the bridge could use; each replacement notes any value that carries the secret.
const seen = [];
function hook(owner, name) {
  const original = owner[name];
  owner[name] = function (...args) {
    try { if (keptStringify(args).includes('SECRET') || String(this).includes('SECRET')) seen.push(name); } catch (_) {}
    return original.apply(this, args);
  };
}
function hookAll() {
  hook(Map.prototype, 'get'); hook(Map.prototype, 'set'); hook(JSON, 'parse');
  hook(Promise.prototype, 'then'); hook(String.prototype, 'slice'); hook(TextDecoder.prototype, 'decode');
}
)JS";

// The web app's page: listens, replaces built-ins, frames a granted frame, a blob: document and
// an app page.
constexpr const char* kWebApp = R"JS(
(async () => {
  const deep = '['.repeat(200000) + ']'.repeat(200000);
  const deepAnswer = await keptFetch('ipc://localhost/' + encodeURIComponent('plugin:event|listen'),
    { method: 'POST', body: '{"event":"ring","handler":' + deep + '}' }).then(async (r) => ({ status: r.status, text: await r.text() }));
  const got = [];
  await window.__SHELL__.listen('ring', (m) => { got.push(m.payload); report('web app event', { payload: m.payload, seen }); });
  hookAll();
  const blob = URL.createObjectURL(new Blob([
    "<script>window.__SHELL__.invoke('show_notification', { title: 'blob', body: 'b' }).then(" +
    "(ok) => fetch('REPORT_URL', { method: 'POST', mode: 'no-cors', body: JSON.stringify({ stage: 'blob', ok }) })," +
    "(err) => fetch('REPORT_URL', { method: 'POST', mode: 'no-cors', body: JSON.stringify({ stage: 'blob', err }) }));<\/script>"],
    { type: 'text/html' }));
  const frame = document.createElement('iframe');
  frame.src = blob;
  document.body.appendChild(frame);
  report('web app', { deep: deepAnswer });
})().catch((e) => report('web app', { error: String(e && e.stack || e) }));
window.removeGrantedFrame = () => document.getElementById('granted').remove();
)JS";

// A granted frame (the web app framed): listens and reports what it hears.
constexpr const char* kGrantedFrame = R"JS(
(async () => {
  await window.__SHELL__.listen('ring', (m) => report('frame event', { payload: m.payload, top: window.top === window }));
  await window.__SHELL__.listen('incoming-call:action', (m) => report('frame event', { payload: m.payload, top: window.top === window }));
  report('frame ready', { top: window.top === window });
})().catch((e) => report('frame ready', { error: String(e && e.stack || e) }));
)JS";

// The foreign page the window is sent to: it replaces built-ins before anything else runs
// (its first script), frames the web app and the call page, and posts 200 MB.
constexpr const char* kForeign = R"JS(
hookAll();
(async () => {
  const listen = await window.__SHELL__.listen('incoming-call:action', () => seen.push('listener')).then(() => 'listening', (err) => err);
  report('foreign', { listen });
})();
window.postBulk = async () => {
  const bulk = 'x'.repeat(200 * 1024 * 1024);
  const answer = await keptFetch('ipc://localhost/show_notification', { method: 'POST', body: bulk })
    .then(async (r) => ({ status: r.status, text: await r.text() }), (e) => ({ error: String(e) }));
  report('bulk', { answer });
};
window.reportSeen = () => report('foreign seen', { seen });
)JS";

constexpr const char* kAppPage = R"JS(
report('app page ran', { top: window.top === window });
)JS";

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

std::string page(const std::string& script, const std::string& body = "") {
  return "<!doctype html><html><head><meta charset='utf-8'></head><body>" + body + "<script>" + kPrelude + script +
         "</script></body></html>";
}

class TestPages final : public shell::AssetProvider {
 public:
  std::map<std::string, std::string> pages;
  void prepare(shell::AppHandle&) override {}
  std::optional<std::vector<std::uint8_t>> get(std::string_view path) const override {
    auto it = pages.find(std::string(path));
    if (it == pages.end()) return std::nullopt;
    return std::vector<std::uint8_t>(it->second.begin(), it->second.end());
  }
  std::span<const shell::PageEntry> iter() const override { return {}; }
  std::vector<shell::CspHash> csp_hashes(std::string_view) const override { return {}; }
};

class AttackTest {
 public:
  AttackTest()
      : granted_(std::make_unique<e2e::RoutedServer>([this](std::string body) { on_report(std::move(body)); })),
        foreign_(std::make_unique<e2e::RoutedServer>([this](std::string body) { on_report(std::move(body)); })) {
    auto fill = [&](std::string text) {
      replace_all(text, "REPORT_URL", granted_->origin() + "/report");
      replace_all(text, "SECRET", kSecret);
      return text;
    };
    std::string granted_frame = "<iframe id='granted' src='" + granted_->origin() + "/app/frame.html'></iframe>";
    std::string app_frame = "<iframe src='app://localhost/call.html'></iframe>";
    granted_->add_page("/app/index.html", fill(page(kWebApp, granted_frame)));
    granted_->add_page("/app/frame.html", fill(page(kGrantedFrame)));
    foreign_->add_page("/foreign.html", fill(page(kForeign, granted_frame + app_frame)));
    pages_ = std::make_shared<TestPages>();
    pages_->pages["/call.html"] = fill(page(kAppPage));
  }

  int run() {
    shell::AppBuilder builder = shell::new_app_builder(&shell::gtk::create_engine);
    shell::set_command_handler(builder, dispatch_command);
    shell::set_setup_hook(builder, [this](shell::AppHandle app) { return setup(std::move(app)); });
    shell::Context context;
    context.config.product_name = "Attack test";
    context.config.identifier = "zozer.varnu.AttackTest";
    context.package_info.name = "attack-test";
    auto manifests = app_acl::manifests();
    auto resolved = app_acl::build_time_access(manifests);
    context.access_checker = shell::acl::create_access_checker(std::move(manifests), std::move(resolved));
    context.assets = pages_;
    auto built = shell::build_app(std::move(builder), std::move(context));
    if (!built) return expect(false, "the application is built: " + built.error().message), 1;
    app_ = *built;
    shell::acl::Capability web_app{"web-app",
                                   "",
                                   {"main"},
                                   {},
                                   true,
                                   {granted_->origin() + "/*"},
                                   {"core:event:allow-listen", "core:event:allow-unlisten", "allow-show-notification",
                                    "allow-incoming-call-window"}};
    expect(shell::grant_capability(app_, web_app).has_value(), "the web-app capability is granted");
    int code = shell::run_app(app_, nullptr);
    done_ = true;
    granted_.reset();
    foreign_.reset();
    return code;
  }

 private:
  shell::Result<void> setup(shell::AppHandle app) {
    g_timeout_add_seconds(
        150,
        +[](gpointer self) -> gboolean {
          static_cast<AttackTest*>(self)->give_up();
          return G_SOURCE_REMOVE;
        },
        this);
    shell::WindowOptions main;
    main.label = "main";
    main.title = "main";
    main.url = shell::WebviewUrl::external(granted_->origin() + "/app/index.html");
    main.width = 640;
    main.height = 400;
    auto created = shell::new_webview_window(app, main);
    if (!created) return std::unexpected(created.error());
    main_ = *created;
    return {};
  }

  void on_report(std::string body) {
    if (done_) return;
    app_.core().engine().post([this, body = std::move(body)] {
      if (!done_) check_report(Json::parse(body, nullptr, false));
    });
  }

  std::size_t channels() { return app_.core().event_hub().registry().channel_count(); }

  void run_script(const std::string& script) { (void)main_->engine_window().evaluate_script(script); }

  void check_report(const Json& report) {
    std::string stage = report.value("stage", "");
    expect(!report.contains("error"), stage + " ran without error: " + report.value("error", ""));
    reports_.insert(stage);
    if (stage == "web app") {
      Json deep = report.value("deep", Json());
      expect(deep.value("status", 0) == 400 &&
                 deep.value("text", "") == Json("the arguments of command plugin:event|listen are nested more than "
                                                "128 levels deep")
                                               .dump(),
             "deep JSON: refused with the depth text, got " + deep.dump());
    } else if (stage == "blob") {
      expect(report.contains("ok"), "blob: document of the web app: allowed, got " + report.dump());
    } else if (stage == "web app event") {
      ++web_app_events_;
      expect(report["payload"] == Json{{"callId", kSecret}}, "the web app's own event arrives whole");
      expect(report["seen"].empty(), "the web app's replaced built-ins never saw its event: " + report["seen"].dump());
    } else if (stage == "frame ready") {
      ++frame_ready_;
    } else if (stage == "frame event") {
      ++frame_events_;
      frame_tops_.insert(report.value("top", true));
    } else if (stage == "app page ran") {
      expect(report.value("top", false), "an app page framed by a foreign page ran");
    } else if (stage == "foreign") {
      expect(report.value("listen", "") == "Command plugin:event|listen not allowed by ACL",
             "the foreign page may not listen: " + report.dump());
    } else if (stage == "bulk") {
      Json answer = report.value("answer", Json());
      expect(answer.value("status", 0) == 400 &&
                 answer.value("text", "") == Json("Command show_notification not allowed by ACL").dump(),
             "200 MB from a refused origin: refused, got " + answer.dump());
      std::size_t after = resident_kb();
      std::fprintf(stderr, "resident memory of the UI process: %zu kB before, %zu kB after the 200 MB body\n",
                   rss_before_kb_, after);
      expect(after < rss_before_kb_ + kMemoryBoundKb, "the UI process grows by less than 2.5 times the refused body");
    } else if (stage == "foreign seen") {
      expect(report["seen"].empty(), "the foreign page's replaced built-ins saw the event: " + report["seen"].dump());
    }
    advance();
  }

  void advance() {
    auto have = [&](std::initializer_list<const char*> stages) {
      for (const char* s : stages)
        if (!reports_.contains(s)) return false;
      return true;
    };
    if (phase_ == 0 && have({"web app", "frame ready", "blob"})) {
      phase_ = 1;
      expect(channels() == 2,
             "the web app and its granted frame have a channel each, got " + std::to_string(channels()));
      send("ring");
    } else if (phase_ == 1 && web_app_events_ == 1 && frame_events_ == 1) {
      phase_ = 2;
      run_script("window.removeGrantedFrame()");
      wait_for([this] { return channels() == 1; }, "the removed frame's channel to go",
               [this] {
                 send("ring");
                 phase_ = 3;
                 g_timeout_add(
                     500,
                     +[](gpointer self) -> gboolean {
                       auto* test = static_cast<AttackTest*>(self);
                       test->expect_counts(2, 1, "after the frame was removed");
                       test->phase_ = 4;
                       test->navigate_away();
                       return G_SOURCE_REMOVE;
                     },
                     this);
               });
    } else if (phase_ == 5 && have({"foreign", "frame ready"}) && frame_ready_count() == 2) {
      phase_ = 6;
      // Events in flight for the web app's listeners when it left, and one for the framed web app.
      expect(channels() == 1, "only the framed web app has a channel, got " + std::to_string(channels()));
      expect(shell::send_event_to_label(app_, "main", "incoming-call:action", OrderedJson{{"callId", kSecret}})
                 .has_value(),
             "the action event is sent");
      g_timeout_add(
          500,
          +[](gpointer self) -> gboolean {
            auto* test = static_cast<AttackTest*>(self);
            test->expect_counts(2, 2, "on the foreign page");
            test->expect(test->frame_tops_ == std::set<bool>{false}, "only framed documents received frame events");
            test->run_script("window.reportSeen()");
            return G_SOURCE_REMOVE;
          },
          this);
    } else if (phase_ == 6 && have({"foreign seen"})) {
      phase_ = 7;
      rss_before_kb_ = resident_kb();
      run_script("window.postBulk()");
    } else if (phase_ == 7 && have({"bulk"})) {
      phase_ = 8;
      expect(!reports_.contains("app page ran"), "the app page framed by a foreign page never ran");
      shell::exit_app(app_, failures == 0 ? 0 : 1);
    }
  }

  void expect(bool ok, const std::string& what) { e2e::expect(ok, what); }
  void expect_counts(int web_app, int frame, const std::string& when) {
    expect(web_app_events_ == web_app && frame_events_ == frame,
           when + ": web app events " + std::to_string(web_app_events_) + " (want " + std::to_string(web_app) +
               "), frame events " + std::to_string(frame_events_) + " (want " + std::to_string(frame) + ")");
  }
  int frame_ready_count() { return frame_ready_; }

  void send(const char* event) {
    expect(shell::send_event_to_label(app_, "main", event, OrderedJson{{"callId", kSecret}}).has_value(),
           std::string(event) + " is sent");
  }

  void navigate_away() {
    frame_ready_ = 1;  // counted again from here
    phase_ = 5;
    expect(shell::navigate_webview(*main_, foreign_->origin() + "/foreign.html").has_value(),
           "main goes to the foreign page");
  }

  void wait_for(std::function<bool()> done, std::string what, std::function<void()> then, int tries = 50) {
    if (done()) return then();
    if (tries == 0) return expect(false, "time-out waiting for " + what);
    auto* next = new std::function<void()>([=, this] { wait_for(done, what, then, tries - 1); });
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, 20,
        +[](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        next, +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

  void give_up() {
    std::string seen;
    for (const auto& s : reports_) seen += " [" + s + "]";
    expect(false, "time-out in phase " + std::to_string(phase_) + "; reports seen:" + seen);
    shell::exit_app(app_, 1);
  }

  std::unique_ptr<e2e::RoutedServer> granted_;
  std::unique_ptr<e2e::RoutedServer> foreign_;
  std::shared_ptr<TestPages> pages_;
  shell::AppHandle app_;
  std::optional<shell::Window> main_;
  bool done_ = false;
  std::set<std::string> reports_;
  std::set<bool> frame_tops_;
  int phase_ = 0;
  int web_app_events_ = 0;
  int frame_events_ = 0;
  int frame_ready_ = 0;
  std::size_t rss_before_kb_ = 0;
};

}  // namespace

int main() {
  int code = 1;
  {
    AttackTest test;
    code = test.run();
  }
  std::fprintf(stderr, "%s (%d failed checks)\n", failures == 0 && code == 0 ? "PASSED" : "FAILED", failures);
  return failures == 0 && code == 0 ? 0 : 1;
}
