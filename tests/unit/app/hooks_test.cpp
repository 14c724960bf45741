// The setup hook's order, the window-event and run-event hooks, and the main window.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/hooks.hpp"
#include "app_context.hpp"
#include "shell/testing/engine.hpp"
#include "web_app/main_window.hpp"

namespace {

using shell::testing::TestApp;

// A test app whose context has the real access rules, as start-up builds them.
TestApp app_with_access_rules() {
  // Passing the shared test context gives the app the access checker that setup_app needs to grant
  // its capability; build_test_app() without it is the failing case further down.
  return shell::testing::build_test_app(shell::new_app_builder(nullptr), test_support::app_context());
}

// In place of the update thread: notes in the engine's log that the hook got to its last step.
app::StartUpdates noted_in(shell::testing::TestEngine& engine) {
  // The lambda holds a reference to the engine, so the engine must outlive every call of the
  // returned hook; each test's TestApp keeps it alive for the test's length.
  return [&engine](shell::AppHandle) { engine.calls.push_back("start_updates"); };
}

bool updates_started(const shell::testing::TestEngine& engine) {
  // The log holds plain strings, so this matches only an entry that is exactly "start_updates".
  return std::ranges::find(engine.calls, "start_updates") != engine.calls.end();
}

shell::WindowOptions labelled(const char* label) {
  shell::WindowOptions options;
  options.label = label;
  return options;
}

std::vector<std::string> created_labels(const shell::testing::TestEngine& engine) {
  std::vector<std::string> labels;
  // Labels come out in the engine's window order; the expectations below ("main" before
  // "incoming-call" in one case, the reverse when the call window is made first) show this is
  // creation order, not label order.
  for (const auto& [id, record] : engine.windows()) labels.push_back(record.options.label);
  return labels;
}

TEST(SetupApp, creates_the_main_window_the_tray_the_hidden_call_window_then_starts_updates) {
  TestApp test = app_with_access_rules();
  ASSERT_TRUE(app::setup_app(test.app, noted_in(*test.engine)));
  EXPECT_EQ(created_labels(*test.engine), (std::vector<std::string>{"main", "incoming-call"}));
  std::vector<std::string> steps;
  // Keeps only creation steps and the update hook's note, so other engine calls made during setup
  // do not disturb the order check.
  for (const auto& call : test.engine->calls) {
    if (call.starts_with("create_") || call == "start_updates") steps.push_back(call);
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"create_window main", "create_tray", "create_window incoming-call",
                                             "start_updates"}));
  const auto* main = test.engine->window("main");
  EXPECT_EQ(main->url, "app://localhost/desktop-launcher.html");
  EXPECT_EQ(main->options.title, "varnu.zozer");
  EXPECT_EQ(main->options.width, 1200);
  EXPECT_EQ(main->options.height, 840);
  EXPECT_TRUE(main->visible);
  EXPECT_FALSE(main->options.background_throttling);
  ASSERT_TRUE(main->options.initialization_script.has_value());
  // Only the initialization script is limited to the top frame; page_scripts are a separate list,
  // compared for both windows next.
  EXPECT_EQ(main->options.initialization_script->frames, shell::ScriptFrames::MainFrameOnly);
  // The page bridge runs in every frame of every window.
  EXPECT_FALSE(main->page_scripts.empty());
  EXPECT_EQ(test.engine->window("incoming-call")->page_scripts, main->page_scripts);
}

TEST(SetupApp, a_failing_step_stops_the_steps_after_it) {
  {
    SCOPED_TRACE("the capability is refused: no window at all");
    TestApp test = shell::testing::build_test_app();  // no access checker to grant to
    // Without the access rules the capability grant fails first, so neither a window nor the tray
    // is reached.
    EXPECT_FALSE(app::setup_app(test.app, noted_in(*test.engine)));
    EXPECT_TRUE(test.engine->windows().empty());
    EXPECT_FALSE(updates_started(*test.engine));
  }
  {
    SCOPED_TRACE("the main window cannot be created");
    TestApp test = app_with_access_rules();
    // Failing "create_window" makes the first window creation fail with that message, which
    // setup_app returns as its error.
    test.engine->fail("create_window", "no display");
    auto result = app::setup_app(test.app, noted_in(*test.engine));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "no display");
    EXPECT_TRUE(test.engine->windows().empty());
    EXPECT_FALSE(updates_started(*test.engine));
  }
  {
    SCOPED_TRACE("the tray cannot be created: the main window stays, no call window");
    TestApp test = app_with_access_rules();
    test.engine->fail("create_tray", "no tray host");
    auto result = app::setup_app(test.app, noted_in(*test.engine));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "no tray host");
    EXPECT_EQ(created_labels(*test.engine), (std::vector<std::string>{"main"}));
    EXPECT_FALSE(updates_started(*test.engine));
  }
  {
    SCOPED_TRACE("the call window cannot be created: the main window stays");
    TestApp test = app_with_access_rules();
    // A window already holding the "incoming-call" label makes setup's own creation of it fail
    // after main and the tray exist, which is why "incoming-call" is listed first.
    ASSERT_TRUE(shell::new_webview_window(test.app, labelled("incoming-call")));
    EXPECT_FALSE(app::setup_app(test.app, noted_in(*test.engine)));
    EXPECT_EQ(created_labels(*test.engine), (std::vector<std::string>{"incoming-call", "main"}));
    EXPECT_FALSE(updates_started(*test.engine));
  }
}

TEST(WindowEvents, closing_either_window_hides_it_and_others_close) {
  TestApp test = app_with_access_rules();
  ASSERT_TRUE(app::setup_app(test.app, test_support::no_update_thread));
  ASSERT_TRUE(shell::new_webview_window(test.app, labelled("other")));
  // The two windows setup created are kept on close; "other", made by the test, closes normally.
  for (const char* label : {"main", "incoming-call", "other"}) {
    SCOPED_TRACE(label);
    auto window = shell::find_window(test.app, label);
    // Showing each window first means a hidden window afterwards can only come from the close
    // handler.
    ASSERT_TRUE(shell::show_window(*window));
    shell::WindowEvent close{shell::WindowEvent::Kind::CloseRequested};
    app::handle_window_event(*window, close);
    bool ours = std::string_view(label) != "other";
    EXPECT_EQ(close.close_cancelled, ours);
    // For "other" the window stays visible: the handler neither hides it nor cancels the close.
    EXPECT_EQ(test.engine->window(label)->visible, !ours);
  }
  // A window that fails to hide is still kept.
  test.engine->fail("hide_window");
  shell::WindowEvent close{shell::WindowEvent::Kind::CloseRequested};
  app::handle_window_event(*shell::find_window(test.app, "main"), close);
  // The close is cancelled even though hiding failed, so a hide error does not let the window
  // close.
  EXPECT_TRUE(close.close_cancelled);
  // Other events are left alone.
  shell::WindowEvent focus{shell::WindowEvent::Kind::Focused};
  app::handle_window_event(*shell::find_window(test.app, "main"), focus);
  EXPECT_FALSE(focus.close_cancelled);
}

TEST(RunEvents, reopen_restores_shows_and_focuses_main_even_when_a_step_fails) {
  TestApp test = app_with_access_rules();
  ASSERT_TRUE(app::setup_app(test.app, test_support::no_update_thread));
  auto* main = test.engine->window("main");
  main->visible = false;
  main->minimized = true;
  main->focused = false;
  // Unminimizing fails, yet the expected call list still has show and focus after it: each step
  // runs regardless of the one before.
  test.engine->fail("unminimize_window");
  // Clearing the log drops setup's calls so only the reopen's calls are compared.
  test.engine->calls.clear();
  app::handle_run_event(test.app, {shell::RunEvent::Kind::Reopen, true});
  EXPECT_EQ(test.engine->calls,
            (std::vector<std::string>{"unminimize_window main", "show_window main", "focus_window main"}));
  EXPECT_TRUE(main->visible);
  EXPECT_TRUE(main->focused);

  test.engine->calls.clear();
  // The hook makes no engine call for Ready.
  app::handle_run_event(test.app, {shell::RunEvent::Kind::Ready});
  EXPECT_TRUE(test.engine->calls.empty());
}

TEST(RunEvents, reopen_without_a_main_window_does_nothing) {
  // No setup runs, so there is no "main" window to find and the handler returns without touching
  // the engine.
  TestApp test = shell::testing::build_test_app();
  test.engine->calls.clear();
  app::handle_run_event(test.app, {shell::RunEvent::Kind::Reopen, false});
  EXPECT_TRUE(test.engine->calls.empty());
}

TEST(MainWindow, pattern_and_page_global_follow_the_web_app_url) {
  struct Case {
    const char* setting;
    const char* pattern;
    const char* script;
  } cases[] = {
      {"https://app.varnu.zozer", "https://app.varnu.zozer/*",
       R"(window.__VEDOZ_AZO_VAV__ = "https://app.varnu.zozer/";)"},
      {"http://127.0.0.1:47801/", "http://127.0.0.1:47801/*",
       R"(window.__VEDOZ_AZO_VAV__ = "http://127.0.0.1:47801/";)"},
      {"https://example.com/app", "https://example.com/app/*",
       R"(window.__VEDOZ_AZO_VAV__ = "https://example.com/app";)"},
      {"https://example.com/app///", "https://example.com/app/*",
       R"(window.__VEDOZ_AZO_VAV__ = "https://example.com/app///";)"},
      {"https://EXAMPLE.com:443/a\"b", "https://example.com/a%22b/*",
       R"(window.__VEDOZ_AZO_VAV__ = "https://example.com/a%22b";)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    url::Url web_app = web_app::parse_app_url(c.setting);
    EXPECT_EQ(web_app::web_app_pattern(web_app), c.pattern);
    EXPECT_EQ(web_app::web_app_init_script(web_app), c.script);
    auto capability = web_app::web_app_capability(web_app);
    EXPECT_EQ(capability.identifier, "web-app");
    // The capability is tied to the "main" window only, and its remote URLs hold exactly the
    // pattern above.
    EXPECT_EQ(capability.windows, std::vector<std::string>{"main"});
    EXPECT_TRUE(capability.local);
    EXPECT_EQ(capability.permissions.size(), 13u);
    EXPECT_EQ(capability.remote_urls, std::vector<std::string>{c.pattern});
  }
}

TEST(MainWindowDeathTest, a_web_app_url_that_does_not_parse_is_fatal) {
  // A string with no scheme fails as a relative URL; the process exits with status 101 and the
  // parser's reason after the setting's name.
  EXPECT_EXIT(web_app::parse_app_url("not a url"), testing::ExitedWithCode(101),
              "^VEDOZ_AZO_VAV is not a valid URL: relative URL without a base\n$");
  // A space inside the host is rejected as a domain character rather than encoded.
  EXPECT_EXIT(web_app::parse_app_url("https://exa mple.com/"), testing::ExitedWithCode(101),
              "^VEDOZ_AZO_VAV is not a valid URL: invalid domain character\n$");
}

}  // namespace
