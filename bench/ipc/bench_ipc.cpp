// Page command round trip (page -> native -> page) through the real bridge, access check and
// JSON reading, against a raw round trip over the same ipc scheme that the host answers before
// any of that; side by side in one run. Target: at most 20 % overhead per call.
//
//   cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release
//   cmake --build build-bench --target bench_ipc
//   tests/e2e/harness/session.sh build-bench/bench/ipc/bench_ipc [calls per round] [rounds]
//                                                               (default 500 calls, 15 rounds)
//
// The page times each round with performance.now() (rounded to 1 ms in WebKit, hence many
// calls per round), alternating the two kinds, and the medians per call are compared.
#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app_acl/app_acl.hpp"
#include "shell/app.hpp"
#include "shell/assets.hpp"
#include "shell/commands.hpp"
#include "shell/gtk/engine.hpp"

namespace {

using shell::Json;
using shell::OrderedJson;

// Command key the page's raw fetch reaches: "bench%3Araw" in its address is the percent-encoded
// "bench:raw". BenchHost answers it with 200 and "null" before the bridge, the access check or any
// JSON reading, so its time is the bare scheme round trip.
constexpr std::string_view kRawKey = "bench:raw";
// Key under which the page posts its measurements once; answering it ends the run.
constexpr std::string_view kResultKey = "bench:result";

// Answers the raw key and the page's result itself; everything else goes to the shell.
class BenchHost final : public shell::EngineHost {
 public:
  // Holds references only; in run() the BenchHost is a local that lives as long as the inner
  // engine's run, so both referenced objects outlive it.
  BenchHost(shell::EngineHost& shell, shell::Engine& engine) : shell_(shell), engine_(engine) {}

  // The result is answered before its body is read, so the page's fetch settles before the exit
  // request. A missing reader or a failed read leaves the body empty, which does not parse, so it
  // is reported as a failure with exit code 1.
  void on_ipc_request(shell::IpcRequest request, shell::IpcResponder respond) override {
    if (request.command == kRawKey) return respond({200, "null"});
    if (request.command == kResultKey) {
      respond({200, "null"});
      auto body = request.read_body ? request.read_body(shell::kMaxCommandBodyBytes) : shell::Result<std::string>("");
      return print_result(body ? *body : "");
    }
    // Every other key, the measured permission_status command among them, takes the shell's full
    // path with request and responder moved on.
    shell_.on_ipc_request(std::move(request), std::move(respond));
  }
  // The remaining overrides pass each event on unchanged, so the shell behaves as if BenchHost
  // were not there.
  void on_ready() override { shell_.on_ready(); }
  void on_reopen(bool visible) override { shell_.on_reopen(visible); }
  void on_open_urls(std::vector<std::string> urls) override { shell_.on_open_urls(std::move(urls)); }
  void on_page_committed(shell::WindowId window) override { shell_.on_page_committed(window); }
  void on_web_process_ended(shell::WindowId window) override { shell_.on_web_process_ended(window); }
  void on_window_event(shell::WindowId window, shell::WindowEvent& event) override {
    shell_.on_window_event(window, event);
  }
  std::optional<shell::AppPageResponse> on_app_page_request(std::string_view path) override {
    return shell_.on_app_page_request(path);
  }
  void on_tray_icon_event(std::string_view tray, std::string_view event) override {
    shell_.on_tray_icon_event(tray, event);
  }
  void on_tray_menu_event(std::string_view tray, std::string_view item) override {
    shell_.on_tray_menu_event(tray, item);
  }
  void on_exit(int code) override { shell_.on_exit(code); }

 private:
  // Upper middle for an even count: 1,2,3,4 gives 3. An empty list gives 0, which happens when the
  // page sent no such array.
  static double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
  }

  // Parsing runs without exceptions, so bad text becomes a discarded value that fails the object
  // test. Medians arrive in milliseconds per call and become microseconds: command 0.012 and raw
  // 0.010 give 12 and 10 us, an overhead of (12 - 10) / 10 * 100 = 20 %, still met. A raw median
  // of 0 prints 0 % rather than dividing by zero. The round count printed is the length of the raw
  // array.
  void print_result(const std::string& body) {
    Json result = Json::parse(body, nullptr, false);
    int code = 1;
    if (!result.is_object() || result.contains("error")) {
      std::fprintf(stderr, "bench_ipc: the page failed: %s\n", body.c_str());
    } else {
      double command = median(result.value("command", std::vector<double>{})) * 1000;
      double raw = median(result.value("raw", std::vector<double>{})) * 1000;
      double overhead = raw > 0 ? (command - raw) / raw * 100 : 0;
      std::printf("calls per round %d, rounds %zu\n", result.value("calls", 0),
                  result.value("raw", Json::array()).size());
      std::printf("raw scheme round trip      %8.1f us per call (median)\n", raw);
      std::printf("command round trip         %8.1f us per call (median)\n", command);
      std::printf("overhead                   %8.1f %%  (target: at most 20 %%) %s\n", overhead,
                  overhead <= 20 ? "met" : "NOT MET");
      code = 0;
    }
    // The figures are flushed before the engine is asked to end the run.
    std::fflush(stdout);
    // Exit code 0 means only that the page reported figures; a missed target still exits with 0.
    engine_.request_exit(code);
  }

  shell::EngineHost& shell_;
  shell::Engine& engine_;
};

// The GTK engine with BenchHost placed between it and the shell.
class BenchEngine final : public shell::Engine {
 public:
  // Wraps the GTK engine; every call but run goes straight to it.
  BenchEngine() : inner_(shell::gtk::create_engine()) {}

  // BenchHost is placed between the inner engine and the shell's host here, so every ipc request
  // the page sends meets BenchHost first.
  int run(shell::EngineHost& host) override {
    BenchHost bench(host, *inner_);
    // A page that never reports must not hang the run.
    g_timeout_add_seconds(
        600,
        +[](gpointer engine) -> gboolean {
          // Runs once, 600 s after the run starts, unless the run has ended; the unary plus turns
          // the captureless lambda into the plain function pointer GLib expects, and inner_
          // arrives as its data pointer.
          std::fprintf(stderr, "bench_ipc: no result from the page after 600 s\n");
          static_cast<shell::Engine*>(engine)->request_exit(1);
          return G_SOURCE_REMOVE;
        },
        inner_.get());
    // The run's status is the code given to request_exit, by print_result or by the timeout.
    return inner_->run(bench);
  }
  // These forward unchanged to the GTK engine.
  shell::Result<void> init(const shell::EngineConfig& config) override { return inner_->init(config); }
  void request_exit(int code) override { inner_->request_exit(code); }
  void post(std::function<void()> task) override { inner_->post(std::move(task)); }
  bool is_main_thread() const override { return inner_->is_main_thread(); }
  shell::Result<std::shared_ptr<shell::EngineWindow>> create_window(const shell::WindowOptions& options,
                                                                    const std::vector<std::string>& scripts,
                                                                    shell::EngineWindow* related) override {
    return inner_->create_window(options, scripts, related);
  }
  shell::Result<shell::CursorPosition> cursor_position() override { return inner_->cursor_position(); }
  shell::Result<std::optional<shell::Monitor>> monitor_at_point(shell::CursorPosition p) override {
    return inner_->monitor_at_point(p);
  }
  shell::Result<std::optional<shell::Monitor>> primary_monitor() override { return inner_->primary_monitor(); }
  shell::Result<void> create_tray(const shell::TrayDescription& description) override {
    return inner_->create_tray(description);
  }
  void show_notification(const shell::NotificationContent& content,
                         std::function<void(shell::Result<void>)> done) override {
    inner_->show_notification(content, std::move(done));
  }
  void watch_child(int pid, std::function<void(int)> done) override { inner_->watch_child(pid, std::move(done)); }

 private:
  // Owns the GTK engine; BenchHost and the timeout only borrow it.
  std::unique_ptr<shell::Engine> inner_;
};

// CALLS_PER_ROUND and ROUND_COUNT are placeholders main replaces once each. The first command must
// answer null, else the error path posts {error} and the run fails; one unrecorded round of each
// kind warms up before the timed rounds, and each round yields milliseconds per call.
constexpr const char* kPage = R"JS(
const CALLS = CALLS_PER_ROUND, ROUNDS = ROUND_COUNT;
const command = () => window.__SHELL__.invoke('permission_status', {});
const raw = () => fetch('ipc://localhost/bench%3Araw', { method: 'POST', body: '{}' }).then((r) => r.text());
async function round(call) {
  const start = performance.now();
  for (let i = 0; i < CALLS; i++) await call();
  return (performance.now() - start) / CALLS;
}
const send = (result) => fetch('ipc://localhost/bench%3Aresult', { method: 'POST', body: JSON.stringify(result) });
(async () => {
  if ((await command()) !== null) throw new Error('the command did not answer null');
  await round(command);
  await round(raw);
  const result = { calls: CALLS, command: [], raw: [] };
  for (let r = 0; r < ROUNDS; r++) {
    // Alternate which goes first, so both see the same machine state.
    if (r % 2 === 0) { result.command.push(await round(command)); result.raw.push(await round(raw)); }
    else { result.raw.push(await round(raw)); result.command.push(await round(command)); }
  }
  await send(result);
})().catch((e) => send({ error: String(e) }));
)JS";

// Serves the generated page as its only asset: the path "/index.html" gets the bytes of html, set
// by main before the app is built; every other path gets nothing, and there are no page entries or
// CSP hashes.
class BenchPages final : public shell::AssetProvider {
 public:
  std::string html;
  void prepare(shell::AppHandle&) override {}
  std::optional<std::vector<std::uint8_t>> get(std::string_view path) const override {
    if (path != "/index.html") return std::nullopt;
    return std::vector<std::uint8_t>(html.begin(), html.end());
  }
  std::span<const shell::PageEntry> iter() const override { return {}; }
  std::vector<shell::CspHash> csp_hashes(std::string_view) const override { return {}; }
};

// The trivial command: read nothing, answer null at once.
bool dispatch_command(shell::PageCommand& command) {
  // Any other name returns false, so this handler claims no other command; the answer is null
  // without reading the arguments.
  if (command.name() != "permission_status") return false;
  shell::answer_command(command, OrderedJson(nullptr));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // A non-numeric argument reads as 0 and is raised to 1.
  int calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 500;
  int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 15;

  auto pages = std::make_shared<BenchPages>();
  std::string script = kPage;
  // 15 and 11 are the lengths of the placeholder names; with the defaults the script's first line
  // becomes "const CALLS = 500, ROUNDS = 15;".
  script.replace(script.find("CALLS_PER_ROUND"), 15, std::to_string(calls));
  script.replace(script.find("ROUND_COUNT"), 11, std::to_string(rounds));
  pages->html = "<!doctype html><html><body><script>" + script + "</script></body></html>";

  // Same access checker construction as the application: its manifests and build-time access.
  shell::Context context;
  context.config.product_name = "IPC benchmark";
  context.config.identifier = "zozer.varnu.IpcBench";
  context.package_info.version = shell::SemVer{1, 0, 3, "", ""};
  auto manifests = app_acl::manifests();
  auto resolved = app_acl::build_time_access(manifests);
  context.access_checker = shell::acl::create_access_checker(std::move(manifests), std::move(resolved));
  context.assets = pages;

  // The app runs on BenchEngine, hence through BenchHost.
  shell::AppBuilder builder = shell::new_app_builder([] { return std::make_unique<BenchEngine>(); });
  shell::set_command_handler(builder, dispatch_command);
  // Opens the "main" window on the served page; a failure to create it is returned as the setup
  // error.
  shell::set_setup_hook(builder, [](shell::AppHandle app) -> shell::Result<void> {
    shell::WindowOptions options;
    options.label = "main";
    options.title = "IPC benchmark";
    options.url = shell::WebviewUrl::app_page("index.html");
    auto window = shell::new_webview_window(app, options);
    if (!window) return std::unexpected(window.error());
    return {};
  });
  auto app = shell::build_app(std::move(builder), std::move(context));
  if (!app) {
    std::fprintf(stderr, "bench_ipc: %s\n", app.error().message.c_str());
    return 1;
  }
  // Positional fields: identifier, description, windows, webviews, local, remote URLs,
  // permissions. This grants the local page in window "main" allow-permission-status, which the
  // measured command needs to pass the access check.
  shell::acl::Capability web_app{"web-app", "", {"main"}, {}, true, {}, {"allow-permission-status"}};
  if (auto granted = shell::grant_capability(*app, web_app); !granted) {
    std::fprintf(stderr, "bench_ipc: %s\n", granted.error().message.c_str());
    return 1;
  }
  // Its result is the process's exit status.
  return shell::run_app(*app, nullptr);
}
