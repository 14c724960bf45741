// The in-memory engine under the contract test: no display; the judges read the engine's own
// records of focus, workspaces, stacking, positions and documents. Its one monitor is the
// 1920x1080 screen of the end-to-end session, so the same points hold on both engines.
#include <algorithm>
#include <chrono>
#include <thread>

#include "backend.hpp"
#include "shell/testing/engine.hpp"

namespace contract {
namespace {

class TestingBackend final : public Backend {
 public:
  explicit TestingBackend(Host&) {}

  // Tells the contract cases that no display stands behind this engine; every judge below reads
  // the in-memory engine's own records instead of a window manager.
  bool real() const override { return false; }
  shell::Engine& engine() override { return engine_; }

  // The one monitor is 1920x1080 with a work area of the same size, so the monitor_at_point cases
  // hold here: (1919,1079) falls on it and (1920,500) does not.
  shell::Result<void> init() override {
    shell::Monitor screen;
    screen.name = "screen";
    screen.size = {1920, 1080};
    screen.work_area_size = {1920, 1080};
    engine_.monitors = {screen};
    engine_.primary = 0;
    // A cursor point that lies inside the one monitor.
    engine_.cursor = shell::CursorPosition{10, 10};
    return engine_.init({"org.example.Contract", "Contract", "engine-contract", {}});
  }

  // Each round calls drain before testing `until`, so a condition met by queued work is seen at
  // once; even with a deadline already passed, `until` is tested once after one drain. Rounds are
  // 1 ms apart.
  bool settle(const std::function<bool()>& until, double seconds) override {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (true) {
      engine_.drain();
      if (until()) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // The length is ignored: one drain is all this pause does.
  void pause(int) override { engine_.drain(); }

  void close_as_user(const WindowRef& window) override {
    // When engine_.host() is null the call does nothing; the window is addressed by its label
    // here, not its id.
    if (engine_.host() != nullptr) engine_.destroy_window(window.label, *engine_.host());
  }

  // A window with no record, never made or already destroyed, answers false to each of these four
  // judges.
  bool mapped(const WindowRef& window) override { return record(window) && record(window)->visible; }
  bool focused(const WindowRef& window) override { return record(window) && record(window)->focused; }
  bool sticky(const WindowRef& window) override { return record(window) && record(window)->sticky; }
  bool above(const WindowRef& window) override { return record(window) && record(window)->above; }

  // at() answers an id's index in stacking, or stacking's size when the id is absent. With
  // stacking {4, 7}, at(7) = 1 > at(4) = 0 and 1 < 2, so 7 is above 4; a missing upper gets index
  // 2 and fails the second test, and a missing lower gets 2, which no present upper can exceed.
  bool stacked_above(const WindowRef& upper, const WindowRef& lower) override {
    auto at = [this](shell::WindowId id) {
      return std::find(engine_.stacking.begin(), engine_.stacking.end(), id) - engine_.stacking.begin();
    };
    return at(upper.id) > at(lower.id) && at(upper.id) < static_cast<long>(engine_.stacking.size());
  }

  // No frame exists here: the record's position is reported as the frame origin.
  std::optional<shell::PhysicalPosition> frame_origin(const WindowRef& window) override {
    if (!record(window)) return std::nullopt;
    return record(window)->position;
  }

  // The reports are made up from a count: documents = 2 gives {"document 1", "document 2"}. A
  // window without page scripts reports none, whatever its count.
  std::vector<std::string> documents(const WindowRef& window) override {
    std::vector<std::string> out;
    const shell::testing::WindowRecord* found = record(window);
    if (found == nullptr || found->page_scripts.empty()) return out;
    for (std::size_t i = 1; i <= found->documents; ++i) out.push_back("document " + std::to_string(i));
    return out;
  }

  // The last report counts as the current one, so after one navigate this answers "document 2".
  std::optional<std::string> current_document(const WindowRef& window) override {
    auto all = documents(window);
    if (all.empty()) return std::nullopt;
    return all.back();
  }

  // The request carries the app page's origin, the same one the contract's windows load their
  // pages from.
  void send_command(const WindowRef& window, const std::string& command) override {
    shell::IpcRequest request;
    request.command = command;
    request.origin = "app://localhost";
    engine_.send_page_command(window.id, std::move(request));
  }

  // Drains first so answers already queued are in the record before it is read.
  std::vector<std::string> answers(const WindowRef& window) override {
    engine_.drain();
    const shell::testing::WindowRecord* found = record(window);
    return found == nullptr ? std::vector<std::string>{} : found->answers;
  }

 private:
  // Null when the id has no record; every caller tests for null before reading a field.
  const shell::testing::WindowRecord* record(const WindowRef& window) const {
    auto it = engine_.windows().find(window.id);
    return it == engine_.windows().end() ? nullptr : &it->second;
  }

  shell::testing::TestEngine engine_;
};

}  // namespace

std::unique_ptr<Backend> make_backend(Host& host) { return std::make_unique<TestingBackend>(host); }

}  // namespace contract
