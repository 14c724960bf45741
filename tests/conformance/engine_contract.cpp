// The engine contract (shell/core/include/shell/engine.hpp), each rule stated once and run against
// every engine: this source is built once over the in-memory engine (a unit test) and once
// over the GTK engine, run in a private X session with a window manager (an end-to-end test).
// Each case builds a fresh engine and runs its body inside the engine's loop, once it is ready.
//
// The cases reach the engine only through the adapter below (EngineContract's operations), so
// a change of how windows are addressed touches the adapter alone.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "backend.hpp"

// Handed to posix_spawn in start_child, so each child gets this process's environment.
extern char** environ;

namespace contract {
namespace {

// The exact message each window operation must give on a destroyed window; compared as a whole
// string.
constexpr const char* kNotFound = "window not found";

// How a window is created; cases name only the fields they change, e.g. {.visible = false}, and
// keep the rest: shown, on one workspace, not kept above.
struct Look {
  bool visible = true;
  bool all_workspaces = false;
  bool always_on_top = false;
};

// What the user sees of a window, as the judges tell it.
struct Snapshot {
  bool mapped = false;
  bool focused = false;
  bool sticky = false;
  bool above = false;
  std::optional<shell::PhysicalPosition> frame;
  std::vector<std::string> documents;
  // The defaulted comparison covers every field, so any change to the kept window, even one extra
  // document, fails EXPECT_EQ on snapshots.
  bool operator==(const Snapshot&) const = default;
};

// Lets gtest print two snapshots that differ; documents are printed as a count only.
std::ostream& operator<<(std::ostream& out, const Snapshot& s) {
  out << "{mapped " << s.mapped << ", focused " << s.focused << ", sticky " << s.sticky << ", above " << s.above
      << ", frame ";
  if (s.frame)
    out << s.frame->x << "," << s.frame->y;
  else
    out << "none";
  return out << ", documents " << s.documents.size() << "}";
}

// Keeps only success or the error of a Result holding a value, so is_visible and native_window fit
// the Result<void> list in window_operations.
shell::Result<void> outcome(const auto& result) {
  if (!result) return std::unexpected(result.error());
  return {};
}

class EngineContract : public ::testing::Test {
 protected:
  // Runs the engine's loop with `body` inside it; ends the loop with 0 unless the body asked
  // for an exit itself. Answers what `run` answered.
  int run(std::function<void()> body) {
    // init must succeed before the loop runs; if it fails, the test is marked failed and -1 is
    // answered without entering the loop.
    auto ready = backend->init();
    if (!ready) {
      ADD_FAILURE() << "the engine does not start: " << ready.error().message;
      return -1;
    }
    // The body runs only once the engine calls host.ready; afterwards the loop is ended with 0,
    // unless the body already asked for an exit, as in the case that asks for 7 and expects run to
    // answer 7.
    host.ready = [this, body] {
      body();
      if (!exit_requested_) request_exit(0);
    };
    return engine().run(host);
  }

  shell::Engine& engine() { return backend->engine(); }
  // Ten seconds by default: long enough for a window manager's round trip, answered at once by the
  // in-memory engine.
  bool settle(const std::function<bool()>& until, double seconds = 10) { return backend->settle(until, seconds); }
  // Gives late changes 400 ms to show, so a check that nothing changed is not made too early.
  void pause() { backend->pause(400); }

  // The braces follow Snapshot's field order: mapped, focused, sticky, above, frame, documents.
  Snapshot snapshot(const WindowRef& w) {
    return {backend->mapped(w), backend->focused(w),      backend->sticky(w),
            backend->above(w),  backend->frame_origin(w), backend->documents(w)};
  }

  // The adapter: the engine's operations as the cases call them.
  void request_exit(int code) {
    // Set before asking the engine, so the ready lambda in run does not ask again with 0 and
    // overwrite the code.
    exit_requested_ = true;
    engine().request_exit(code);
  }
  WindowRef create(const std::string& label, Look look = {}) {
    shell::WindowOptions options;
    options.label = label;
    // The title equals the label because the X session's judges find a window's toplevel by
    // matching its title against the label.
    options.title = label;
    options.url = shell::WebviewUrl::app_page("first.html");
    options.width = 480;
    options.height = 320;
    options.visible = look.visible;
    options.always_on_top = look.always_on_top;
    options.visible_on_all_workspaces = look.all_workspaces;
    // Every window gets kDocumentScript as its page script; the in-memory engine reports no
    // documents for a window without one.
    auto made = engine().create_window(options, {kDocumentScript}, nullptr);
    EXPECT_TRUE(made.has_value()) << "window " << label << ": " << (made ? "" : made.error().message);
    // On failure the reference has id 0 and no handle, so each later operation through `on` fails
    // instead of dereferencing null.
    if (!made) return {0, label, nullptr};
    return {(*made)->id(), label, *made};
  }
  // Runs `operation` on the window's handle; a window that was never made fails.
  template <class F>
  static auto on(const WindowRef& w, F operation) -> decltype(operation(*w.handle)) {
    // A never-made window is answered here and never reaches the operation.
    if (!w.handle) return shell::fail("the window was not created");
    return operation(*w.handle);
  }
  shell::Result<void> show(const WindowRef& w) {
    return on(w, [](auto& h) { return h.show(); });
  }
  shell::Result<void> hide(const WindowRef& w) {
    return on(w, [](auto& h) { return h.hide(); });
  }
  shell::Result<void> unminimize(const WindowRef& w) {
    return on(w, [](auto& h) { return h.unminimize(); });
  }
  shell::Result<void> focus(const WindowRef& w) {
    return on(w, [](auto& h) { return h.focus(); });
  }
  shell::Result<void> place(const WindowRef& w, shell::PhysicalPosition at) {
    return on(w, [at](auto& h) { return h.set_position(at); });
  }
  shell::Result<bool> is_visible(const WindowRef& w) {
    return on(w, [](auto& h) { return h.is_visible(); });
  }
  shell::Result<void> navigate(const WindowRef& w, const std::string& url) {
    return on(w, [&url](auto& h) { return h.navigate(url); });
  }
  shell::Result<void> attention(const WindowRef& w) {
    return on(w, [](auto& h) { return h.request_user_attention(); });
  }
  shell::Result<shell::NativeWindow> native(const WindowRef& w) {
    return on(w, [](auto& h) { return h.native_window(); });
  }
  shell::Result<void> all_workspaces(const WindowRef& w, bool all) {
    return on(w, [all](auto& h) { return h.set_visible_on_all_workspaces(all); });
  }
  shell::Result<void> evaluate(const WindowRef& w, const std::string& script) {
    return on(w, [&script](auto& h) { return h.evaluate_script(script); });
  }

  // Every operation on one window, by name.
  std::vector<std::pair<std::string, std::function<shell::Result<void>(const WindowRef&)>>> window_operations() {
    // The names appear in failure messages; the position operation uses (10,10) and navigate the
    // second page.
    return {
        {"show_window", [this](const WindowRef& w) { return show(w); }},
        {"hide_window", [this](const WindowRef& w) { return hide(w); }},
        {"unminimize_window", [this](const WindowRef& w) { return unminimize(w); }},
        {"focus_window", [this](const WindowRef& w) { return focus(w); }},
        {"set_window_position",
         [this](const WindowRef& w) {
           return place(w, {10, 10});
         }},
        {"is_window_visible", [this](const WindowRef& w) { return outcome(is_visible(w)); }},
        {"navigate_webview", [this](const WindowRef& w) { return navigate(w, "app://localhost/second.html"); }},
        {"request_user_attention", [this](const WindowRef& w) { return attention(w); }},
        {"native_window", [this](const WindowRef& w) { return outcome(native(w)); }},
        {"set_visible_on_all_workspaces (on)", [this](const WindowRef& w) { return all_workspaces(w, true); }},
        {"set_visible_on_all_workspaces (off)", [this](const WindowRef& w) { return all_workspaces(w, false); }},
        {"evaluate_script", [this](const WindowRef& w) { return evaluate(w, "document.title = 'changed'"); }},
    };
  }

  // Declared before backend so it is constructed first: make_backend keeps a reference to it.
  Host host;
  std::unique_ptr<Backend> backend = make_backend(host);

 private:
  bool exit_requested_ = false;
};

TEST_F(EngineContract, OperationsOnADestroyedWindowFailAndChangeNothing) {
  run([&] {
    WindowRef kept = create("kept");
    WindowRef gone = create("gone");
    // Waits until the window is shown and its first document has loaded, so the close hits a fully
    // made window.
    ASSERT_TRUE(settle([&] { return backend->mapped(gone) && backend->documents(gone).size() == 1; }));
    backend->close_as_user(gone);
    // The close must be reported to the host exactly once before the operations are tried.
    ASSERT_TRUE(settle([&] { return std::ranges::count(host.destroyed, gone.id) == 1; }));
    ASSERT_TRUE(settle([&] { return backend->documents(kept).size() == 1; }));
    // The kept window's snapshot is taken only after its document arrived and a pause, so later
    // changes cannot be mistaken for leftovers.
    pause();
    Snapshot before = snapshot(kept);

    EXPECT_TRUE(gone.handle->destroyed());
    // Each operation, including is_visible and native_window through outcome, must fail with
    // exactly kNotFound.
    for (const auto& [name, operation] : window_operations()) {
      auto result = operation(gone);
      ASSERT_FALSE(result.has_value()) << name << " on the destroyed window succeeded";
      EXPECT_EQ(result.error().message, kNotFound) << name << " on the destroyed window";
    }
    // Nor can a new window share the destroyed one's web process.
    auto related = shell::WindowOptions{};
    related.label = "related";
    related.related_to = gone.label;
    // The destroyed window is passed both by label and as the related handle; creation must still
    // fail.
    EXPECT_FALSE(engine().create_window(related, {}, gone.handle.get()).has_value());
    pause();
    EXPECT_EQ(snapshot(kept), before);
    // The close was reported once before the operations and must still be reported only once after
    // them.
    EXPECT_EQ(std::ranges::count(host.destroyed, gone.id), 1) << "the destroyed window is reported once";
  });
}

TEST_F(EngineContract, ShowNeverTakesTheFocus) {
  run([&] {
    WindowRef first = create("first");
    // The first window is created visible with default options and must end up focused before the
    // hidden one is shown.
    ASSERT_TRUE(settle([&] { return backend->focused(first); })) << "a window created visible takes the focus";
    // Created with the default (focused) options, yet hidden: showing it later still asks for
    // no focus.
    WindowRef quiet = create("quiet", {.visible = false});
    // Comparing a Result<bool> with false holds only when it has a value and that value is false.
    EXPECT_EQ(is_visible(quiet), false);
    ASSERT_TRUE(show(quiet).has_value());
    EXPECT_EQ(is_visible(quiet), true);
    EXPECT_TRUE(settle([&] { return backend->mapped(quiet); }));
    pause();
    EXPECT_TRUE(backend->focused(first)) << "the focused window stays focused";
    // Showing maps the window but must leave the focus where it was.
    EXPECT_FALSE(backend->focused(quiet));
  });
}

TEST_F(EngineContract, ShowingAShownWindowChangesNothing) {
  run([&] {
    WindowRef below = create("below");
    WindowRef shown = create("shown");
    // The shown window is moved away so a raise or a move of either window would show up in its
    // snapshot.
    ASSERT_TRUE(place(shown, {600, 400}).has_value());
    ASSERT_TRUE(settle([&] {
      return backend->focused(shown) && backend->frame_origin(shown) == shell::PhysicalPosition{600, 400} &&
             backend->documents(below).size() == 1 && backend->documents(shown).size() == 1;
    }));
    pause();
    Snapshot shown_before = snapshot(shown), below_before = snapshot(below);
    // The stacking relation is recorded before the repeated shows and compared after them.
    bool stacked_before = backend->stacked_above(shown, below);

    EXPECT_TRUE(show(shown).has_value());
    // Shown again while already shown and under the other window: the case expects no raise and no
    // focus.
    EXPECT_TRUE(show(below).has_value());
    pause();
    EXPECT_EQ(snapshot(shown), shown_before);
    EXPECT_EQ(snapshot(below), below_before) << "showing the window below neither raises nor focuses it";
    EXPECT_EQ(backend->stacked_above(shown, below), stacked_before);
  });
}

TEST_F(EngineContract, HideKeepsThePageAndItsState) {
  run([&] {
    WindowRef window = create("kept page");
    ASSERT_TRUE(settle([&] { return backend->documents(window).size() == 1; }));
    std::string document = backend->documents(window).front();
    // A query answered by the page itself ties the reported document to the one live in the
    // window.
    ASSERT_EQ(backend->current_document(window), document);

    ASSERT_TRUE(hide(window).has_value());
    EXPECT_EQ(is_visible(window), false);
    EXPECT_TRUE(settle([&] { return !backend->mapped(window); }));
    // Hiding an already hidden window still succeeds.
    EXPECT_TRUE(hide(window).has_value()) << "hiding a hidden window";
    pause();
    ASSERT_TRUE(show(window).has_value());
    EXPECT_TRUE(settle([&] { return backend->mapped(window); }));

    // Still one document after hide and show: the page was not reloaded.
    EXPECT_EQ(backend->documents(window).size(), 1u) << "no new document";
    EXPECT_EQ(backend->current_document(window), document) << "the same document, with its state";
  });
}

TEST_F(EngineContract, FocusShowsAndRaises) {
  run([&] {
    WindowRef other = create("other");
    ASSERT_TRUE(settle([&] { return backend->focused(other); }));
    // Shown and hidden once already, as a window that comes and goes.
    WindowRef target = create("target", {.visible = false});
    // The window is shown and hidden once first, so focus acts on a window that has been mapped
    // before.
    ASSERT_TRUE(show(target).has_value());
    ASSERT_TRUE(settle([&] { return backend->mapped(target); }));
    ASSERT_TRUE(hide(target).has_value());
    ASSERT_TRUE(settle([&] { return !backend->mapped(target); }));

    // Focus on a hidden window must show it, mark it visible at once, then map, focus and raise it
    // above the other.
    ASSERT_TRUE(focus(target).has_value());
    EXPECT_EQ(is_visible(target), true);
    EXPECT_TRUE(settle([&] { return backend->mapped(target) && backend->focused(target); }));
    EXPECT_TRUE(backend->stacked_above(target, other));

    // A shown window below another comes up.
    ASSERT_TRUE(focus(other).has_value());
    // Focusing a window that is shown but below must raise it too.
    EXPECT_TRUE(settle([&] { return backend->focused(other) && backend->stacked_above(other, target); }));
  });
}

TEST_F(EngineContract, AllWorkspacesAndAboveAreAppliedAgainAfterEachShow) {
  run([&] {
    // Being on all workspaces is judged as sticky and kept above together.
    auto everywhere = [&](const WindowRef& w) { return backend->sticky(w) && backend->above(w); };
    // Created hidden and kept on every workspace, as a window that waits for its moment.
    WindowRef waiting = create("waiting", {.visible = false, .all_workspaces = true});
    ASSERT_TRUE(show(waiting).has_value());
    // Asked for at creation while hidden, it must take effect on the first show.
    EXPECT_TRUE(settle([&] { return backend->mapped(waiting) && everywhere(waiting); })) << "after the first show";

    WindowRef window = create("everywhere");
    ASSERT_TRUE(settle([&] { return backend->mapped(window); }));
    pause();
    EXPECT_FALSE(backend->sticky(window));
    EXPECT_FALSE(backend->above(window));
    ASSERT_TRUE(all_workspaces(window, true).has_value());
    EXPECT_TRUE(settle([&] { return everywhere(window); }));

    // Both ways back, show and focus, must apply the setting again after a hide.
    const std::vector<std::pair<std::string, std::function<shell::Result<void>()>>> shows = {
        {"show", [&] { return show(window); }},
        {"focus", [&] { return focus(window); }},
    };
    for (const auto& [name, bring_back] : shows) {
      ASSERT_TRUE(hide(window).has_value());
      ASSERT_TRUE(settle([&] { return !backend->mapped(window); }));
      ASSERT_TRUE(bring_back().has_value());
      EXPECT_TRUE(settle([&] { return backend->mapped(window) && everywhere(window); }))
          << "on every workspace and above after hide and " << name;
    }

    // Turned off, the window must lose both sticky and above, and a later show must not bring them
    // back.
    ASSERT_TRUE(all_workspaces(window, false).has_value());
    EXPECT_TRUE(settle([&] { return !backend->sticky(window) && !backend->above(window); }));
    ASSERT_TRUE(hide(window).has_value());
    ASSERT_TRUE(settle([&] { return !backend->mapped(window); }));
    ASSERT_TRUE(show(window).has_value());
    ASSERT_TRUE(settle([&] { return backend->mapped(window); }));
    pause();
    EXPECT_FALSE(backend->sticky(window)) << "turned off, it stays off after a show";
    EXPECT_FALSE(backend->above(window));

    // Turned off, a window keeps the keep-above it was created with.
    WindowRef on_top = create("on top", {.always_on_top = true});
    ASSERT_TRUE(all_workspaces(on_top, true).has_value());
    EXPECT_TRUE(settle([&] { return everywhere(on_top); }));
    ASSERT_TRUE(all_workspaces(on_top, false).has_value());
    EXPECT_TRUE(settle([&] { return !backend->sticky(on_top) && backend->above(on_top); }));
  });
}

TEST_F(EngineContract, PositionPutsTheOuterFrameAtPhysicalPixels) {
  run([&] {
    WindowRef window = create("placed");
    ASSERT_TRUE(settle([&] { return backend->mapped(window); }));
    // Even numbers: every position is a whole logical pixel on a screen of scale 1 or 2.
    for (shell::PhysicalPosition at : {shell::PhysicalPosition{300, 200}, {0, 0}, {1200, 640}}) {
      ASSERT_TRUE(place(window, at).has_value());
      EXPECT_TRUE(settle([&] { return backend->frame_origin(window) == at; }))
          << "frame at " << at.x << "," << at.y << ", found "
          << (backend->frame_origin(window) ? std::to_string(backend->frame_origin(window)->x) + "," +
                                                  std::to_string(backend->frame_origin(window)->y)
                                            : "none");
    }
    // Placed while hidden, it appears there.
    WindowRef later = create("placed later", {.visible = false});
    // Placed before the first show; the frame must appear at (640,360) once shown.
    ASSERT_TRUE(place(later, {640, 360}).has_value());
    ASSERT_TRUE(show(later).has_value());
    EXPECT_TRUE(settle([&] { return backend->frame_origin(later) == shell::PhysicalPosition{640, 360}; }));
  });
}

TEST_F(EngineContract, PostNeverRunsInsidePost) {
  run([&] {
    std::vector<std::string> order;
    // The first task posts a second one while it runs; the second must not run inside the first.
    engine().post([&] {
      order.push_back("first");
      engine().post([&] { order.push_back("posted from a task"); });
      order.push_back("first returns");
    });
    order.push_back("post returned");
    // On the main thread post only queues: before any settle nothing has run.
    EXPECT_EQ(order, std::vector<std::string>{"post returned"}) << "a task posted on the main thread waits its turn";
    EXPECT_TRUE(settle([&] { return order.size() == 4; }));
    // Traced: "post returned", then the first task pushes "first", queues the second, pushes
    // "first returns", and only then "posted from a task" runs.
    EXPECT_EQ(order, (std::vector<std::string>{"post returned", "first", "first returns", "posted from a task"}));

    // Atomic because the worker writes them from its own thread; worker_is_main starts true so a
    // false proves the worker checked.
    std::atomic<bool> ran = false, on_main = false, worker_is_main = true;
    std::thread worker([&] {
      worker_is_main = engine().is_main_thread();
      engine().post([&] {
        on_main = engine().is_main_thread();
        ran = true;
      });
    });
    worker.join();
    EXPECT_FALSE(worker_is_main);
    EXPECT_TRUE(settle([&] { return ran.load(); }));
    EXPECT_TRUE(on_main) << "a task posted from a worker runs on the main thread";
  });
}

// The road of an answer (engine.hpp): the responder may be called from any thread and more
// than once; the first answer takes the engine's one hop to the loop and reaches the calling
// document, which gets nothing once it has gone (its window closed, a new document replaced it).
TEST_F(EngineContract, AnAnswerReachesItsDocumentOnceOrNever) {
  run([&] {
    enum class Then { StaysOpen, Closes, Navigates };
    struct Case {
      const char* name;
      bool from_worker;
      Then then;
      std::vector<std::string> answers;
    };
    // Only the first answer, with status 200, may arrive; the second answer, with status 400, must
    // be ignored.
    const std::vector<std::string> once = {"\"first\""}, never;
    const Case cases[] = {
        {"main thread, window open", false, Then::StaysOpen, once},
        {"worker, window open", true, Then::StaysOpen, once},
        {"main thread, window closed", false, Then::Closes, never},
        {"worker, window closed", true, Then::Closes, never},
        {"main thread, document replaced", false, Then::Navigates, never},
        {"worker, document replaced", true, Then::Navigates, never},
    };
    shell::IpcResponder held;
    // The host keeps the responder instead of answering, so the case decides when, from where and
    // how often it answers.
    host.commands = [&](shell::IpcRequest, shell::IpcResponder respond) { held = std::move(respond); };
    int count = 0;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // A fresh window for each case, with its own label, "answered 1" to "answered 6", so windows
      // from earlier cases are never found by mistake.
      WindowRef window = create("answered " + std::to_string(++count));
      ASSERT_TRUE(settle([&] { return backend->documents(window).size() == 1; }));
      // The page sends the "hold" command and later reports whatever body comes back.
      backend->send_command(window, "hold");
      ASSERT_TRUE(settle([&] { return held != nullptr; })) << "the command reached the host";

      // The document that sent the command goes away before the answer: its window closes or a
      // second document replaces it.
      if (c.then == Then::Closes) {
        backend->close_as_user(window);
        ASSERT_TRUE(settle([&] { return std::ranges::count(host.destroyed, window.id) == 1; }));
      } else if (c.then == Then::Navigates) {
        ASSERT_TRUE(navigate(window, "app://localhost/second.html").has_value());
        ASSERT_TRUE(settle([&] { return backend->documents(window).size() == 2; }));
      }
      // exchange clears held, so the next case's settle waits for a new responder; the lambda owns
      // the responder, so a worker thread can call it.
      auto answer = [respond = std::exchange(held, nullptr)] {
        respond({200, "\"first\""});
        // A second call to the same responder must reach no document.
        respond({400, "\"second\""});
      };
      if (c.from_worker) {
        std::thread(answer).join();
      } else {
        answer();
      }
      // Waits only when an answer is expected; for the cases that expect none, the pause gives a
      // wrong answer time to arrive.
      if (!c.answers.empty()) settle([&] { return !backend->answers(window).empty(); });
      pause();
      EXPECT_EQ(backend->answers(window), c.answers);
    }
    // The handler captures this case's locals by reference, so it is cleared before they go out of
    // scope.
    host.commands = nullptr;
  });
}

// Starts `script` under /bin/sh as a child of this process.
pid_t start_child(const char* script) {
  const char* argv[] = {"/bin/sh", "-c", script, nullptr};
  pid_t pid = 0;
  // posix_spawn takes a non-const argv, hence the cast; a failed spawn fails the test and names
  // the script.
  EXPECT_EQ(posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0) << script;
  return pid;
}

TEST_F(EngineContract, WatchChildReportsTheEndOnTheMainThreadWhileTheLoopRuns) {
  run([&] {
    struct Case {
      const char* script;
      // Any other value is the exit code the child must end with.
      int exit_status;  // -1: ended by SIGTERM
    };
    // Two normal exits, one death by SIGTERM, and one child still running for a second after every
    // watch is set.
    const Case cases[] = {{"exit 0", 0}, {"exit 3", 3}, {"kill -TERM $$", -1}, {"sleep 1; exit 5", 5}};
    std::vector<std::optional<int>> statuses(std::size(cases));
    bool on_main = true;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      pid_t pid = start_child(cases[i].script);
      // Only the first child is given 200 ms to end before it is watched.
      if (i == 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));  // ended before it is watched
      engine().watch_child(pid, [&, i](int status) {
        on_main = on_main && engine().is_main_thread();
        statuses[i] = status;
      });
    }
    // Even the child that had already ended must not be reported inside watch_child.
    EXPECT_TRUE(std::all_of(statuses.begin(), statuses.end(), [](auto& s) { return !s; }))
        << "reported inside the call";
    // The loop runs its tasks while the last child sleeps.
    bool posted = false;
    engine().post([&] { posted = true; });
    EXPECT_TRUE(settle([&] { return posted; }, 5));
    // When the posted task has run, the child sleeping one second must still be unreported: the
    // loop kept running while it lived.
    EXPECT_FALSE(statuses.back()) << "the sleeping child was reported early";
    ASSERT_TRUE(
        settle([&] { return std::all_of(statuses.begin(), statuses.end(), [](auto& s) { return s.has_value(); }); }));
    EXPECT_TRUE(on_main);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      int status = *statuses[i];
      // The status is the raw wait status, decoded with the wait macros.
      if (cases[i].exit_status < 0) {
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << cases[i].script << ": " << status;
      } else {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == cases[i].exit_status)
            << cases[i].script << ": " << status;
      }
    }
  });
}

TEST_F(EngineContract, RequestExitEndsRunWithTheCodeAndOnExitOnce) {
  // Set after request_exit returns, which proves the body kept running after asking for the exit.
  bool returned_to_body = false;
  int code = run([&] {
    request_exit(7);
    returned_to_body = true;
  });
  EXPECT_TRUE(returned_to_body) << "the loop ends after the current task returns";
  EXPECT_EQ(code, 7);
  // The host's exit callback must run exactly once, with the requested code.
  EXPECT_EQ(host.exits, std::vector<int>{7});
}

TEST_F(EngineContract, NavigateRunsThePageScriptsAgain) {
  run([&] {
    WindowRef window = create("navigated");
    ASSERT_TRUE(settle([&] { return backend->documents(window).size() == 1; }));
    ASSERT_TRUE(navigate(window, "app://localhost/second.html").has_value());
    ASSERT_TRUE(settle([&] { return backend->documents(window).size() == 2; }));
    auto documents = backend->documents(window);
    // The two reports must differ, so a new document, not the old one again, answered the page
    // scripts.
    EXPECT_NE(documents[1], documents[0]);
    EXPECT_EQ(backend->current_document(window), documents[1]);
  });
}

TEST_F(EngineContract, MonitorAtPointAnswersTheMonitorHoldingIt) {
  run([&] {
    struct Case {
      shell::CursorPosition point;
      bool on_a_monitor;
    };
    // The edges: (0,0) and (1919,1079) are the first and last pixels on the 1920x1080 monitor; x =
    // 1920, y = 1080 and any negative coordinate fall off it.
    const Case cases[] = {
        {{100, 100}, true},   {{0, 0}, true},    {{1919, 1079}, true}, {{1920, 500}, false},
        {{500, 1080}, false}, {{-1, 10}, false}, {{10, -1}, false},    {{5000, 5000}, false},
    };
    for (const Case& c : cases) {
      auto monitor = engine().monitor_at_point(c.point);
      // The outer result tells whether the call worked; the inner optional tells whether a monitor
      // holds the point.
      ASSERT_TRUE(monitor.has_value()) << monitor.error().message;
      EXPECT_EQ(monitor->has_value(), c.on_a_monitor) << "point " << c.point.x << "," << c.point.y;
      if (*monitor) {
        // The monitor's size is in physical pixels, 1920x1080 on both engines.
        EXPECT_EQ((*monitor)->size, (shell::PhysicalSize{1920, 1080})) << "in physical pixels";
      }
    }
  });
}

}  // namespace
}  // namespace contract
