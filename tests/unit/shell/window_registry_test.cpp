// Windows by label and id: one look-up above the engine, and handles of closed windows.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "shell/app.hpp"
#include "shell/detail/app_core.hpp"
#include "shell/testing/engine.hpp"

namespace {

// The failure of `result`, without its value.
template <class T>
shell::Result<void> outcome(const shell::Result<T>& result) {
  // Strips the value so that a call answering Result<T> fits the Result<void> list of operations
  // below; a failure keeps its error unchanged.
  if (!result) return std::unexpected(result.error());
  return {};
}

// Options that differ from the defaults only by label, which is the key the registry checks for
// duplicates and the name related_to must match.
shell::WindowOptions labelled(std::string label) {
  shell::WindowOptions options;
  options.label = std::move(label);
  return options;
}

// Both look-ups must return the same entry and handle, and near misses (the prefix "mai", the next
// id) find nothing. A duplicate label and a related_to naming no window are refused without any
// engine call, and the registry keeps its single window.
TEST(WindowRegistry, finds_a_window_by_label_and_by_id_and_refuses_a_label_in_use_before_the_engine) {
  auto test = shell::testing::build_test_app();
  auto main = shell::new_webview_window(test.app, labelled("main"));
  ASSERT_TRUE(main) << main.error().message;
  auto& registry = test.app.core().windows();

  auto by_label = registry.by_label("main");
  auto by_id = registry.by_id(main->id());
  ASSERT_TRUE(by_label && by_id);
  EXPECT_EQ(by_label->id, main->id());
  EXPECT_EQ(by_id->label, "main");
  EXPECT_EQ(by_label->handle, by_id->handle);
  EXPECT_FALSE(registry.by_label("mai"));
  EXPECT_FALSE(registry.by_id(main->id() + 1));

  // Cleared here so that the emptiness check below counts only calls made while the two refused
  // windows were asked for.
  test.engine->calls.clear();
  auto twice = shell::new_webview_window(test.app, labelled("main"));
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message, "a window with label `main` already exists");
  auto orphan = labelled("orphan");
  orphan.related_to = "nobody";
  auto unrelated = shell::new_webview_window(test.app, orphan);
  ASSERT_FALSE(unrelated);
  EXPECT_EQ(unrelated.error().message, "no window with label `nobody` to relate to");
  EXPECT_TRUE(test.engine->calls.empty());
  EXPECT_EQ(registry.size(), 1U);
}

// The window is destroyed from the engine's side, so the registry must drop it while the handle
// `call` lives on.
TEST(WindowRegistry, a_closed_windows_handle_answers_window_not_found_without_reaching_the_engine) {
  auto test = shell::testing::build_test_app();
  auto call = *shell::new_webview_window(test.app, labelled("incoming-call"));
  test.engine->destroy_window("incoming-call", test.app.core());
  // Cleared after the destruction so that only the operations below can add engine calls.
  test.engine->calls.clear();

  EXPECT_TRUE(call.engine_window().destroyed());
  EXPECT_FALSE(shell::find_window(test.app, "incoming-call"));
  // Each entry pairs a name, printed with any failing assertion, with a call through the stale
  // handle. The calls cover free functions and direct engine_window() calls alike.
  const std::vector<std::pair<std::string, std::function<shell::Result<void>()>>> operations = {
      {"show", [&] { return shell::show_window(call); }},
      {"hide", [&] { return shell::hide_window(call); }},
      {"unminimize", [&] { return shell::unminimize_window(call); }},
      {"focus", [&] { return shell::focus_window(call); }},
      {"set position",
       [&] {
         return shell::set_window_position(call, {1, 2});
       }},
      {"navigate", [&] { return shell::navigate_webview(call, "about:blank"); }},
      {"all workspaces", [&] { return shell::set_visible_on_all_workspaces(call, true); }},
      {"over full screen", [&] { return shell::set_over_full_screen(call, true); }},
      {"visible", [&] { return outcome(shell::is_window_visible(call)); }},
      {"native", [&] { return outcome(shell::get_native_window(call)); }},
      {"evaluate", [&] { return call.engine_window().evaluate_script("1"); }},
      {"attention", [&] { return call.engine_window().request_user_attention(); }},
  };
  for (const auto& [name, operation] : operations) {
    auto done = operation();
    ASSERT_FALSE(done) << name;
    EXPECT_EQ(done.error().message, "window not found") << name;
  }
  // Every one of the refusals was answered before reaching the engine.
  EXPECT_TRUE(test.engine->calls.empty());

  // The label is free again; the new window is another one, and the old handle stays closed.
  auto again = shell::new_webview_window(test.app, labelled("incoming-call"));
  ASSERT_TRUE(again);
  // A new id shows the label was reused without reviving the old entry; showing it works while the
  // old handle still fails.
  EXPECT_NE(again->id(), call.id());
  EXPECT_TRUE(shell::show_window(*again));
  EXPECT_FALSE(shell::show_window(call));
}

}  // namespace
