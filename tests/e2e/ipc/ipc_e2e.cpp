// Page commands and events through the real shell (GTK engine, page bridge, access checker)
// in a private X session (run through tests/e2e/harness/session.sh):
//
//   ipc_e2e
//
// Two windows as the application has them: "main" (granted a run-time "web-app" capability for
// its local pages and one http origin) and "incoming-call" (the build-time grants). The pages
// call fake commands named like the application's, and report what they saw by POSTing to a
// test HTTP server. The main window walks through three pages: a local one, one on the granted
// origin (with an iframe of another origin) and one on another origin. Exits 0 when every
// check held; prints each failed check on standard error.
#include <glib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app_acl/app_acl.hpp"
#include "page_server.hpp"
#include "shell/app.hpp"
#include "shell/assets.hpp"
#include "shell/commands.hpp"
#include "shell/detail/app_core.hpp"
#include "shell/gtk/engine.hpp"

#include "checks.hpp"

namespace {

using shell::Json;
using shell::OrderedJson;

using e2e::expect;
using e2e::failures;

// ---- What the fake commands saw ----

std::mutex runs_mutex;
// Guarded by runs_mutex, since finish() copies it; an entry is added only after a command has read
// all its arguments.
std::vector<std::string> runs;  // "<window> <command> <title>", in the order they ran

// The detail follows after one space only when given, e.g. "main show_notification local"; without
// it the entry is just "<window> <command>".
void record(const shell::PageCommand& command, const std::string& detail = "") {
  std::lock_guard lock(runs_mutex);
  runs.push_back(command.window().label() + " " + command.name() + (detail.empty() ? "" : " " + detail));
}

// The application's command handler in miniature: same names, same argument reading, and a
// record of every command that got to run.
bool dispatch_command(shell::PageCommand& command) {
  // Returns true for the four names it knows, having answered or arranged an answer; false for
  // every other name, leaving the command untouched.
  const std::string& name = command.name();
  if (name == "show_notification") {
    // Answered later through a coroutine: title, body and tag are read in that order, the first
    // failure becomes the error answer, and only a call whose arguments all read is recorded, with
    // its title as detail.
    shell::answer_command_async(std::move(command),
                                [](shell::PageCommand& call) -> shell::Task<shell::Result<OrderedJson>> {
                                  auto title = shell::read_command_arg<std::string>(call, "title");
                                  if (!title) co_return std::unexpected(title.error());
                                  auto body = shell::read_command_arg<std::string>(call, "body");
                                  if (!body) co_return std::unexpected(body.error());
                                  auto tag = shell::read_command_arg<std::optional<std::string>>(call, "tag");
                                  if (!tag) co_return std::unexpected(tag.error());
                                  record(call, *title);
                                  co_return OrderedJson(nullptr);
                                });
    return true;
  }
  if (name == "incoming_call_window") {
    // "call" may be absent but "show" is required, so { call: null } alone fails with the
    // missing-key error the main local stage expects, and nothing is recorded.
    auto call = shell::read_command_arg<std::optional<shell::JsonView>>(command, "call");
    if (!call) {
      shell::answer_command(command, std::unexpected(call.error()));
      return true;
    }
    auto show = shell::read_command_arg<bool>(command, "show");
    if (!show) {
      shell::answer_command(command, std::unexpected(show.error()));
      return true;
    }
    record(command);
    shell::answer_command(command, OrderedJson(nullptr));
    return true;
  }
  // Both names get the same fixed answer; the checks expect it to come back only to incoming-call.
  if (name == "current_incoming_call" || name == "incoming_call_action") {
    record(command);
    shell::answer_command(command, OrderedJson{{"caller", "Test caller"}});
    return true;
  }
  return false;
}

// ---- Pages ----

// Shared by every page: `call` settles to {ok: value} or {err: text}; `report` posts to the test.
constexpr const char* kPrelude = R"JS(
const report = (stage, data) =>
  fetch('REPORT_URL', { method: 'POST', mode: 'no-cors', body: JSON.stringify({ stage, ...data }) });
const call = (command, args) => window.__SHELL__.invoke(command, args).then((ok) => ({ ok }), (err) => ({ err }));
const raw = (command, headers, body) =>
  fetch('ipc://localhost/' + encodeURIComponent(command), { method: 'POST', headers, body })
    .then(async (r) => ({ status: r.status, text: await r.text() }), (e) => ({ error: String(e) }));
const failed = (stage) => (e) => report(stage, { error: String(e && e.stack || e) });
)JS";

// Calls with extra keys (app, state), plugin commands and near-miss names ("Show_notification", a
// trailing blank) that the test expects to be refused. Listeners are set up before the report,
// because the test sends events only once this report and incoming's are in.
constexpr const char* kMainLocal = R"JS(
(async () => {
  const r = {};
  r.notify = await call('show_notification', { title: 'local', body: 'b', tag: null, app: 1, state: 2 });
  r.window = await call('incoming_call_window', { show: false });
  r.window_without_show = await call('incoming_call_window', { call: null });
  r.version = await call('plugin:app|version', {});
  r.current = await call('current_incoming_call', {});
  r.action = await call('incoming_call_action', { action: 'accept' });
  r.emit = await call('plugin:event|emit', { event: 'ping', payload: 1 });
  r.notify_plugin = await call('plugin:notification|notify', { options: {} });
  r.opener = await call('plugin:opener|open_url', { url: 'https://example.com/' });
  r.updater = await call('plugin:updater|check', {});
  r.other_case = await call('Show_notification', { title: 'other case', body: 'b' });
  r.trailing_blank = await call('show_notification ', { title: 'trailing blank', body: 'b' });
  // Sent without an Origin header: refused even from an allowed page.
  await fetch('ipc://localhost/show_notification',
              { method: 'POST', mode: 'no-cors', body: JSON.stringify({ title: 'no-cors', body: 'b' }) }).catch(() => {});
  const got = [];
  await window.__SHELL__.listen('ping', (m) => got.push(m));
  await window.__SHELL__.listen('fin', () => report('main events', { got }));
  await report('main local', r);
})().catch(failed('main local'));
)JS";

// "ring" is heard for any target, "ping" only when sent to this window's label.
constexpr const char* kIncomingCall = R"JS(
(async () => {
  const r = {};
  r.current = await call('current_incoming_call', {});
  r.notify = await call('show_notification', { title: 'incoming', body: 'b' });
  r.window = await call('incoming_call_window', { show: true });
  const got = [];
  await window.__SHELL__.listen('ring', (m) => got.push(m));
  let viaLabel = 0;
  await window.__SHELL__.listen('ping', (m) => { got.push(m); viaLabel += 1; },
                                { kind: 'Label', label: 'incoming-call' });
  await window.__SHELL__.listen('fin', () => report('incoming events', { got, via_label: viaLabel }));
  await report('incoming', r);
})().catch(failed('incoming'));
)JS";

// The fin listener reports at most once through the finished flag. Events still held by the local
// page's old listeners would show up here as extra pings.
constexpr const char* kMainRemote = R"JS(
(async () => {
  const r = {};
  r.notify = await call('show_notification', { title: 'remote', body: 'b' });
  r.window = await call('incoming_call_window', { show: false, call: null });
  r.current = await call('current_incoming_call', {});
  const got = [];
  let finished = false;
  r.listen = await window.__SHELL__.listen('ping', (m) => got.push(m)).then(() => ({ ok: 'listening' }), (err) => ({ err }));
  await window.__SHELL__.listen('fin', () => {
    if (!finished) report('main remote events', { got });
    finished = true;
  });
  r.emit_to = await call('plugin:event|emit_to', { target: { kind: 'Any' }, event: 'ping' });
  await report('main remote', r);
})().catch(failed('main remote'));
)JS";

// The page of the other origin: as an iframe inside the granted page, then as main's page.
constexpr const char* kOtherOrigin = R"JS(
(async () => {
  const stage = window.top === window ? 'away' : 'frame';
  const r = {};
  r.notify = await call('show_notification', { title: stage, body: 'b' });
  r.listen = await window.__SHELL__.listen('ping', () => {}).then(() => ({ ok: 'listening' }), (err) => ({ err }));
  const body = JSON.stringify({ title: stage + ' forged', body: 'b' });
  r.forged_local = await raw('show_notification', { Origin: 'app://localhost', 'Shell-Frame-Url': 'app://localhost/main.html' }, body);
  r.forged_remote = await raw('show_notification', { Origin: 'GRANTED_ORIGIN', 'Shell-Frame-Url': 'GRANTED_ORIGIN/app/page.html' }, body);
  await report(stage, r);
})().catch(failed(window.top === window ? 'away' : 'frame'));
)JS";

// The search resumes after the inserted text, so a replacement that contains `from` is not scanned
// again; e.g. each "REPORT_URL" becomes "<granted origin>/report".
void replace_all(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// The script follows kPrelude in the same script element, so report, call, raw and failed are in
// scope; title goes unescaped into both <title> and <h1>.
std::string page(const std::string& title, const std::string& script, const std::string& extra_body = "") {
  return "<!doctype html><html><head><meta charset='utf-8'><title>" + title + "</title></head><body><h1>" + title +
         "</h1>" + extra_body + "<script>" + kPrelude + script + "</script></body></html>";
}

// The local pages, served by the shell's built-in scheme.
class TestPages final : public shell::AssetProvider {
 public:
  // Keyed by path with its leading slash, e.g. "/main.html", the form get() receives.
  std::map<std::string, std::string> pages;

  void prepare(shell::AppHandle&) override {}
  // Returns a byte copy of the page; an unknown path gives nullopt.
  std::optional<std::vector<std::uint8_t>> get(std::string_view path) const override {
    auto it = pages.find(std::string(path));
    if (it == pages.end()) return std::nullopt;
    return std::vector<std::uint8_t>(it->second.begin(), it->second.end());
  }
  // No page list and no CSP hashes for these pages.
  std::span<const shell::PageEntry> iter() const override { return {}; }
  std::vector<shell::CspHash> csp_hashes(std::string_view) const override { return {}; }
};

// The shapes the prelude's `call` settles to: { ok: value } on success, { err: text } on refusal.
Json ok(Json value) { return Json{{"ok", std::move(value)}}; }
Json refused(const std::string& key) { return Json{{"err", "Command " + key + " not allowed by ACL"}}; }
// raw() reads the response body as text, so the expected text is the JSON-encoded message, quotes
// included, with status 400.
Json refused_raw(const std::string& key) {
  return Json{{"status", 400}, {"text", Json("Command " + key + " not allowed by ACL").dump()}};
}

class IpcTest {
 public:
  // Both servers forward reports here. They start first because every page embeds their origins:
  // the granted page's iframe loads from the other server.
  IpcTest()
      : granted_(std::make_unique<e2e::RoutedServer>([this](std::string body) { on_report(std::move(body)); })),
        other_(std::make_unique<e2e::RoutedServer>([this](std::string body) { on_report(std::move(body)); })) {
    // Every page, whatever its origin, posts to the granted server.
    std::string report_url = granted_->origin() + "/report";
    auto with_urls = [&](std::string script) {
      replace_all(script, "REPORT_URL", report_url);
      replace_all(script, "GRANTED_ORIGIN", granted_->origin());
      return script;
    };
    granted_->add_page(
        "/app/page.html",
        with_urls(page("granted origin", kMainRemote, "<iframe src='" + other_->origin() + "/frame.html'></iframe>")));
    other_->add_page("/frame.html", with_urls(page("other origin", kOtherOrigin)));
    other_->add_page("/away.html", with_urls(page("other origin", kOtherOrigin)));
    // Shared with the shell through context(), which build_app needs.
    pages_ = std::make_shared<TestPages>();
    pages_->pages["/main.html"] = with_urls(page("main", kMainLocal));
    pages_->pages["/incoming-call.html"] = with_urls(page("incoming call", kIncomingCall));
  }

  // Builds the app with the fake handler and the setup hook, grants the run-time capability, then
  // blocks in run_app until finish() or give_up() calls exit_app.
  int run() {
    shell::AppBuilder builder = shell::new_app_builder(&shell::gtk::create_engine);
    shell::set_command_handler(builder, dispatch_command);
    shell::set_setup_hook(builder, [this](shell::AppHandle app) { return setup(std::move(app)); });
    auto built = shell::build_app(std::move(builder), context());
    if (!built) {
      expect(false, "the application is built: " + built.error().message);
      return 1;
    }
    app_ = *built;
    // As the application does before its main window exists.
    shell::acl::Capability web_app{
        "web-app",
        "",
        {"main"},
        {},
        true,
        {granted_->origin() + "/*"},
        {"core:event:allow-listen", "core:event:allow-unlisten", "core:window:allow-request-user-attention",
         "core:app:allow-version", "notification:allow-is-permission-granted", "allow-permission-status",
         "allow-request-permission", "allow-open-permission-settings", "allow-show-notification",
         "allow-incoming-call-window", "allow-open-sign-in", "allow-check-for-update", "allow-install-update"}};
    // The grant names only the main window, and the URL pattern covers every path on the granted
    // server and nothing on the other one.
    auto granted = shell::grant_capability(app_, web_app);
    expect(granted.has_value(), "the web-app capability is granted");
    int code = shell::run_app(app_, nullptr);
    // done_ is set before the servers go away, so a report arriving late is dropped in on_report
    // instead of reaching an app that no longer runs.
    done_ = true;
    // No report may reach the application once it is gone.
    granted_.reset();
    other_.reset();
    return code;
  }

 private:
  // Version 1.0.3 is what the main local page expects from plugin:app|version. The access checker
  // starts from the build-time manifests; the web-app capability is added later in run().
  shell::Context context() {
    shell::Context context;
    context.config.product_name = "IPC test";
    context.config.version = "1.0.3";
    context.config.identifier = "zozer.varnu.IpcTest";
    context.package_info.name = "ipc-test";
    context.package_info.version = shell::SemVer{1, 0, 3, "", ""};
    auto manifests = app_acl::manifests();
    auto resolved = app_acl::build_time_access(manifests);
    context.access_checker = shell::acl::create_access_checker(std::move(manifests), std::move(resolved));
    context.assets = pages_;
    return context;
  }

  // Runs as the app's setup hook: arms the time-out, opens main on main.html, then opens
  // incoming-call with a copy of main's options pointing to its own page.
  shell::Result<void> setup(shell::AppHandle app) {
    // One-shot after 120 s (G_SOURCE_REMOVE); the unary + turns the captureless lambda into the
    // plain function pointer GLib takes.
    g_timeout_add_seconds(
        120,
        +[](gpointer self) -> gboolean {
          static_cast<IpcTest*>(self)->give_up();
          return G_SOURCE_REMOVE;
        },
        this);
    shell::WindowOptions main;
    main.label = "main";
    main.title = "main";
    main.url = shell::WebviewUrl::app_page("main.html");
    main.width = 640;
    main.height = 400;
    auto created = shell::new_webview_window(app, main);
    if (!created) return std::unexpected(created.error());
    // Kept for the later navigations in advance().
    main_ = *created;
    shell::WindowOptions incoming = main;
    incoming.label = "incoming-call";
    incoming.title = "incoming-call";
    incoming.url = shell::WebviewUrl::app_page("incoming-call.html");
    // Only label, title, URL and relation differ from main; the size is inherited.
    incoming.related_to = "main";
    if (auto made = shell::new_webview_window(app, incoming); !made) return std::unexpected(made.error());
    return {};
  }

  // On the server's thread: hand the report to the main loop.
  void on_report(std::string body) {
    // done_ is checked again inside the posted task, since run() may finish between posting and
    // running it. Parsing with exceptions off turns a malformed body into a non-object, which
    // check_report fails.
    if (done_) return;
    app_.core().engine().post([this, body = std::move(body)] {
      if (!done_) check_report(Json::parse(body, nullptr, false));
    });
  }

  // A key missing from the report reads as null, so it fails with "got null".
  void check_answers(const std::string& stage, const Json& report, const std::map<std::string, Json>& expected) {
    for (const auto& [key, want] : expected) {
      const Json got = report.value(key, Json());
      expect(got == want, stage + " page, " + key + ": expected " + want.dump() + ", got " + got.dump());
    }
  }

  // Every report is added to seen_, even one with an error or an unknown stage, so advance() still
  // moves on and the failure shows as a check instead of a time-out. Without "stage" the stage is
  // the empty string.
  void check_report(const Json& report) {
    if (!report.is_object()) return expect(false, "a report is a JSON object");
    std::string stage = report.value("stage", "");
    expect(!report.contains("error"), stage + " page ran without error: " + report.value("error", ""));
    seen_.insert(stage);
    if (stage == "main local") {
      check_answers(stage, report,
                    {{"notify", ok(nullptr)},
                     {"window", ok(nullptr)},
                     {"window_without_show",
                      Json{{"err", "invalid args `show` for command `incoming_call_window`: missing required key"}}},
                     {"version", ok("1.0.3")},
                     {"current", refused("current_incoming_call")},
                     {"action", refused("incoming_call_action")},
                     {"emit", refused("plugin:event|emit")},
                     {"notify_plugin", refused("plugin:notification|notify")},
                     {"opener", refused("plugin:opener|open_url")},
                     {"updater", refused("plugin:updater|check")},
                     {"other_case", refused("Show_notification")},
                     {"trailing_blank", refused("show_notification ")}});
    } else if (stage == "incoming") {
      // The reverse of main's answers: incoming-call may ask for the current call but not notify
      // or change the window.
      check_answers(stage, report,
                    {{"current", ok({{"caller", "Test caller"}})},
                     {"notify", refused("show_notification")},
                     {"window", refused("incoming_call_window")}});
    } else if (stage == "main events") {
      // Main's untargeted ping listener gets ping 1 (sent to main), 2 (to all) and 4 (sent to
      // incoming-call); ring 3 is absent because the main page never listens for ring.
      check_events(stage, report, {{"ping", 1}, {"ping", 2}, {"ping", 4}});
    } else if (stage == "incoming events") {
      // The ring listener without a target gets ring 3 though it was sent to main; the
      // label-targeted listener adds pings 2 and 4 to got.
      check_events(stage, report, {{"ping", 2}, {"ring", 3}, {"ping", 4}});
      // The targeted listener counts pings 2 and 4.
      expect(report.value("via_label", 0) == 2, "the pings reach incoming-call through its label-targeted listener");
    } else if (stage == "main remote events") {
      // The local page's listeners must not outlive it: the new page gets each event once.
      std::vector<std::pair<std::string, int>> want{{"ping", 5}};
      // Only ping 5 is expected; an earlier ping here would mean the local page's listeners were
      // still active after navigation.
      expect(received(report) == want,
             "events subscribed by the page that navigated away reach nobody; received:" + describe(received(report)));
    } else if (stage == "main remote") {
      check_answers(stage, report,
                    {{"notify", ok(nullptr)},
                     {"window", ok(nullptr)},
                     {"current", refused("current_incoming_call")},
                     {"listen", ok("listening")},
                     {"emit_to", refused("plugin:event|emit_to")}});
    } else if (stage == "frame" || stage == "away") {
      // The iframe and the navigated-away page get the same answers: forged Origin and
      // Shell-Frame-Url headers still give status 400 for both the local and the granted origin.
      check_answers(stage, report,
                    {{"notify", refused("show_notification")},
                     {"listen", Json{{"err", "Command plugin:event|listen not allowed by ACL"}}},
                     {"forged_local", refused_raw("show_notification")},
                     {"forged_remote", refused_raw("show_notification")}});
    } else {
      expect(false, "report of an unknown stage: " + report.dump());
    }
    advance();
  }

  using Received = std::vector<std::pair<std::string, int>>;

  // Each event becomes (name, payload.n), with "" and -1 when missing, e.g. {event:'ping',
  // payload:{n:2}} gives ("ping", 2).
  static Received received(const Json& report) {
    Received got;
    for (const Json& message : report.value("got", Json::array())) {
      got.emplace_back(message.value("event", ""), message.value("payload", Json()).value("n", -1));
    }
    return got;
  }

  // E.g. {("ping",1),("ring",3)} becomes " ping#1 ring#3", leading space included.
  static std::string describe(const Received& events) {
    std::string text;
    for (const auto& [event, n] : events) text += " " + event + "#" + std::to_string(n);
    return text;
  }

  void check_events(const std::string& stage, const Json& report, const Received& want) {
    Received got = received(report);
    expect(got == want, stage + ": the events received, in order, were" + describe(got));
  }

  // A fault of the shell that is known and reported, not yet fixed: printed on every run so it
  // stays visible, without failing the test. Make it an `expect` once the shell is fixed.

  // Moves on once the reports a phase waits for are in.
  void advance() {
    // True once every listed stage has reported; reports that arrive early are kept in seen_ and
    // count when their phase comes.
    auto have = [&](std::initializer_list<const char*> stages) {
      return std::all_of(stages.begin(), stages.end(), [&](const char* s) { return seen_.contains(s); });
    };
    // Phases: 0 waits for both opening pages, 1 for their event reports, 2 for the granted page
    // and its iframe, 3 for the granted page's events, 4 for the other-origin page; each step runs
    // once because phase_ moves on first.
    if (phase_ == 0 && have({"main local", "incoming"})) {
      phase_ = 1;
      send_events();
    } else if (phase_ == 1 && have({"main events", "incoming events"})) {
      phase_ = 2;
      expect(shell::navigate_webview(*main_, granted_->origin() + "/app/page.html?from=test#top").has_value(),
             "main navigates to the granted origin");
    } else if (phase_ == 2 && have({"main remote", "frame"})) {
      phase_ = 3;
      expect(shell::send_event_to_label(app_, "main", "ping", OrderedJson{{"n", 5}}).has_value(), "ping 5 is sent");
      // A second fin makes the granted page report its events; its finished flag keeps it to one
      // report.
      expect(shell::send_event_to_all(app_, "fin", nullptr).has_value(), "fin is sent again");
    } else if (phase_ == 3 && have({"main remote events"})) {
      phase_ = 4;
      expect(shell::navigate_webview(*main_, other_->origin() + "/away.html").has_value(),
             "main navigates to another origin");
    } else if (phase_ == 4 && have({"away"})) {
      phase_ = 5;
      finish();
    }
  }

  // Pings 1 and 2 go from the main loop's thread, the rest from a new thread that is joined at
  // once, so all five are sent before advance() returns, in the order the event checks expect.
  void send_events() {
    auto ping = [](int n) { return OrderedJson{{"n", n}}; };
    expect(shell::send_event_to_label(app_, "main", "ping", ping(1)).has_value(), "ping 1 is sent to main");
    expect(shell::send_event_to_all(app_, "ping", ping(2)).has_value(), "ping 2 is sent to all");
    // The rest from another thread, as the update thread would: marshalled, in order.
    std::thread([app = app_, ping] {
      expect(shell::send_event_to_label(app, "main", "ring", ping(3)).has_value(), "ring 3 is sent to main");
      expect(shell::send_event_to_label(app, "incoming-call", "ping", ping(4)).has_value(),
             "ping 4 is sent to incoming-call");
      expect(shell::send_event_to_all(app, "fin", nullptr).has_value(), "fin is sent to all");
    }).join();
  }

  // Compares what ran, in sorted order, so the order of the pages does not matter; duplicates
  // stay, which is why main's incoming_call_window appears twice (local and granted page). Nothing
  // from the iframe, the away page or any refused call may appear.
  void finish() {
    std::vector<std::string> ran;
    {
      std::lock_guard lock(runs_mutex);
      ran = runs;
    }
    std::sort(ran.begin(), ran.end());
    std::vector<std::string> want{"incoming-call current_incoming_call", "main incoming_call_window",
                                  "main incoming_call_window", "main show_notification local",
                                  "main show_notification remote"};
    std::string text;
    for (const auto& r : ran) text += " [" + r + "]";
    expect(ran == want, "exactly the allowed commands ran; ran:" + text);
    // The exit code counts every check of the run, including those before this phase.
    shell::exit_app(app_, failures == 0 ? 0 : 1);
  }

  // Called by the 120 s timer; names the phase it stalled in and the stages already reported, and
  // always exits with 1.
  void give_up() {
    std::string seen;
    for (const auto& s : seen_) seen += " [" + s + "]";
    expect(false, "time-out in phase " + std::to_string(phase_) + "; reports seen:" + seen);
    shell::exit_app(app_, 1);
  }

  std::unique_ptr<e2e::RoutedServer> granted_;
  std::unique_ptr<e2e::RoutedServer> other_;
  std::shared_ptr<TestPages> pages_;
  shell::AppHandle app_;
  // Set in setup(); empty until the windows are created.
  std::optional<shell::Window> main_;
  // Atomic because on_report reads it on a server thread while run() writes it on the main thread.
  std::atomic<bool> done_{false};
  // Like phase_, touched only on the main loop, through check_report and advance.
  std::set<std::string> seen_;
  int phase_ = 0;
};

}  // namespace

int main() {
  int code = 1;
  {
    // The inner scope destroys the test, servers included, before the summary is printed.
    IpcTest test;
    code = test.run();
  }
  std::fprintf(stderr, "%s (%d failed checks)\n", failures == 0 && code == 0 ? "PASSED" : "FAILED", failures);
  // Exit 0 needs both no failed check and a zero code from the app.
  return failures == 0 && code == 0 ? 0 : 1;
}
