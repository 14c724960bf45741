// What differs between the engines under the contract test: making one, running its loop,
// closing a window as a user would, and judging the screen. The GTK backend judges through the
// X server and the window manager; the testing backend reads the engine's own records.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "shell/engine.hpp"

namespace contract {

// The window as the backend sees it: the engine's handle and the label (also its title).
struct WindowRef {
  shell::WindowId id = 0;
  std::string label;
  std::shared_ptr<shell::EngineWindow> handle;
};

// The shell's side of the engine: records what the engine reports and serves two pages.
class Host final : public shell::EngineHost {
 public:
  std::function<void()> ready;  // the test body
  std::vector<int> exits;       // every on_exit code, in order
  std::vector<shell::WindowId> destroyed;
  // Per window: the documents whose page script reported at load, the answers to questions
  // put to the current document (by number), and the bodies of the answers its documents
  // received to the commands they sent (Backend::send_command).
  std::map<shell::WindowId, std::vector<std::string>> loads;
  std::map<shell::WindowId, std::map<int, std::optional<std::string>>> answers;
  std::map<shell::WindowId, std::vector<std::string>> answered;
  // Set by a case that answers page commands itself: every command but the documents' reports.
  std::function<void(shell::IpcRequest, shell::IpcResponder)> commands;

  void on_ready() override {
    if (ready) ready();
  }
  void on_reopen(bool) override {}
  void on_open_urls(std::vector<std::string>) override {}
  void on_window_event(shell::WindowId window, shell::WindowEvent& event) override {
    if (event.kind == shell::WindowEvent::Kind::Destroyed) destroyed.push_back(window);
  }
  void on_page_committed(shell::WindowId) override {}
  void on_web_process_ended(shell::WindowId) override {}
  void on_ipc_request(shell::IpcRequest request, shell::IpcResponder respond) override {
    if (request.command != "document" && commands) return commands(std::move(request), std::move(respond));
    if (request.command == "document" && request.read_body) {
      auto body = request.read_body(shell::kMaxCommandBodyBytes);
      auto report = nlohmann::json::parse(body ? *body : "", nullptr, false);
      if (report.is_object() && report.value("kind", "") == "load") {
        loads[request.window].push_back(report.value("token", ""));
      } else if (report.is_object() && report.value("kind", "") == "query") {
        auto token = report.find("token");
        answers[request.window][report.value("question", 0)] =
            token != report.end() && token->is_string() ? std::optional<std::string>(*token) : std::nullopt;
      } else if (report.is_object() && report.value("kind", "") == "answer") {
        answered[request.window].push_back(report.value("body", ""));
      }
    }
    respond({200, "null"});
  }
  std::optional<shell::AppPageResponse> on_app_page_request(std::string_view path) override {
    if (path != "/first.html" && path != "/second.html") return std::nullopt;
    std::string html = "<!doctype html><title>page</title><body style='background:#369'>" + std::string(path);
    return shell::AppPageResponse{{html.begin(), html.end()}, "text/html"};
  }
  void on_tray_icon_event(std::string_view, std::string_view) override {}
  void on_tray_menu_event(std::string_view, std::string_view) override {}
  void on_exit(int exit_code) override { exits.push_back(exit_code); }
};

class Backend {
 public:
  virtual ~Backend() = default;

  // Whether windows are judged by a real window manager and X server.
  virtual bool real() const = 0;
  virtual shell::Engine& engine() = 0;
  // Initialises the engine; a failure is its text.
  virtual shell::Result<void> init() = 0;

  // Runs the loop until `until` holds or `seconds` pass; answers `until()`.
  virtual bool settle(const std::function<bool()>& until, double seconds) = 0;
  // Runs the loop for `ms` milliseconds, so that what would change has changed.
  virtual void pause(int ms) = 0;

  // Closes the window through the window manager, as the user's close button does.
  virtual void close_as_user(const WindowRef& window) = 0;

  // Judges of what the user sees.
  virtual bool mapped(const WindowRef& window) = 0;
  virtual bool focused(const WindowRef& window) = 0;
  virtual bool sticky(const WindowRef& window) = 0;  // on every workspace
  virtual bool above(const WindowRef& window) = 0;   // kept above other windows
  // Whether `upper` is stacked above `lower`.
  virtual bool stacked_above(const WindowRef& upper, const WindowRef& lower) = 0;
  // The top-left corner of the outer frame in physical pixels of the screen; none when the
  // window has never been placed (testing engine) or is not on screen.
  virtual std::optional<shell::PhysicalPosition> frame_origin(const WindowRef& window) = 0;

  // The documents of the window's main frame in which the page scripts ran, oldest first,
  // each as the token its page script made.
  virtual std::vector<std::string> documents(const WindowRef& window) = 0;
  // The token of the document the main frame holds now, asked of the page itself; none when
  // its page scripts did not run.
  virtual std::optional<std::string> current_document(const WindowRef& window) = 0;

  // Sends the page command `command` (no arguments) from the window's current document, as its
  // page does; the answer it receives is kept for `answers`.
  virtual void send_command(const WindowRef& window, const std::string& command) = 0;
  // The bodies of the answers the window's documents received to the commands they sent.
  virtual std::vector<std::string> answers(const WindowRef& window) = 0;
};

// The backend of the engine this test program is built for, reporting to `host`.
std::unique_ptr<Backend> make_backend(Host& host);

// Page script every contract window gets: makes a token for the document and reports it.
inline constexpr const char* kDocumentScript = R"JS(
(() => {
  if (window.top !== window) return;
  const token = Math.random().toString(36).slice(2);
  window.__contractDocument = token;
  fetch('ipc://localhost/document', { method: 'POST', body: JSON.stringify({ kind: 'load', token }) });
})();
)JS";

}  // namespace contract
