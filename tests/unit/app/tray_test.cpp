// The tray icon's menu and what each of its items does.
#include <gtest/gtest.h>

#include "app/tray.hpp"
#include "app_context.hpp"
#include "shell/detail/app_core.hpp"
#include "shell/testing/engine.hpp"
#include "shell/tray.hpp"
#include "web_app/main_window.hpp"

namespace {

using shell::TrayMenuEntry;
using shell::testing::TestApp;

// Builds the two windows setup creates, but not the tray, so each test sets up the tray itself or
// alters the context first.
TestApp started_app() {
  TestApp test = shell::testing::build_test_app(shell::new_app_builder(nullptr), test_support::app_context());
  // Throwing ends the test as a failure rather than letting it go on without windows.
  if (!web_app::create_main_window(test.app)) throw std::runtime_error("no main window");
  if (!shell::new_webview_window(test.app, shell::WindowOptions{.label = "incoming-call", .visible = false})) {
    throw std::runtime_error("no call window");
  }
  return test;
}

TEST(SetupTray, builds_the_icon_main_with_its_six_rows) {
  TestApp test = started_app();
  ASSERT_TRUE(app::setup_tray(test.app));
  ASSERT_EQ(test.engine->trays.size(), 1u);
  const shell::TrayDescription& tray = test.engine->trays[0];
  EXPECT_EQ(tray.id, "main");
  EXPECT_EQ(tray.tooltip, "varnu.zozer");
  // The menu opens on a left click.
  EXPECT_TRUE(tray.menu_on_left_click);
  ASSERT_TRUE(tray.icon.has_value());
  EXPECT_EQ(tray.icon->width, 32u);
  EXPECT_EQ(tray.icon->height, 32u);
  // The tray image is the default window icon: 32 × 32 × 4 = 4096 RGBA bytes.
  EXPECT_EQ(tray.icon->rgba.size(), 4096u);

  using Kind = TrayMenuEntry::Kind;
  // Each row is kind, id, text, accelerator; separators carry empty fields and only quit has a
  // shortcut.
  const TrayMenuEntry rows[] = {
      {Kind::Item, "open", "Open varnu.zozer", ""},
      {Kind::Separator, "", "", ""},
      {Kind::Item, "permissions", "Permissions\u2026", ""},
      {Kind::Item, "updates", "Check for Updates\u2026", ""},
      {Kind::Separator, "", "", ""},
      {Kind::Item, "quit", "Quit varnu.zozer", "CmdOrCtrl+Q"},
  };
  // The size is asserted first so the index loop cannot read past either array.
  ASSERT_EQ(tray.menu.size(), std::size(rows));
  for (std::size_t i = 0; i < tray.menu.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(tray.menu[i].kind, rows[i].kind);
    EXPECT_EQ(tray.menu[i].id, rows[i].id);
    EXPECT_EQ(tray.menu[i].text, rows[i].text);
    EXPECT_EQ(tray.menu[i].accelerator, rows[i].accelerator);
  }
}

TEST(SetupTray, without_a_window_icon_the_tray_still_comes_without_an_image) {
  shell::Context context = test_support::app_context();
  // Removing the default icon is the only change from the regular context.
  context.default_window_icon.reset();
  TestApp test = shell::testing::build_test_app(shell::new_app_builder(nullptr), std::move(context));
  ASSERT_TRUE(app::setup_tray(test.app));
  ASSERT_EQ(test.engine->trays.size(), 1u);
  EXPECT_FALSE(test.engine->trays[0].icon.has_value());
}

TEST(SetupTray, a_tray_that_cannot_be_made_is_the_failure) {
  TestApp test = started_app();
  test.engine->fail("create_tray", "tray icons are not available: no session bus");
  auto result = app::setup_tray(test.app);
  ASSERT_FALSE(result);
  // The engine's message is passed through unchanged.
  EXPECT_EQ(result.error().message, "tray icons are not available: no session bus");
}

TEST(MenuParts, items_need_an_id_and_a_text_and_ids_are_unique) {
  TestApp test = started_app();
  EXPECT_FALSE(shell::create_menu_item(test.app, "", "Text"));
  EXPECT_FALSE(shell::create_menu_item(test.app, "id", ""));
  // "Ctrl+" has a modifier but no key, so the accelerator is rejected.
  EXPECT_FALSE(shell::create_menu_item(test.app, "id", "Text", "Ctrl+"));
  auto a = shell::create_menu_item(test.app, "a", "A");
  ASSERT_TRUE(a);
  // The same item twice is a duplicate id even with a separator between.
  auto menu = shell::create_menu(test.app, {*a, shell::menu_separator(), *a});
  ASSERT_FALSE(menu);
  EXPECT_EQ(menu.error().message, "two menu items share the id `a`");
  // Separators carry no id, so repeating them is allowed.
  EXPECT_TRUE(shell::create_menu(test.app, {*a, shell::menu_separator(), shell::menu_separator()}));
}

struct ItemCase {
  const char* id;
  bool shows_main;
  // Expected events in order: name, target label (nullopt for none), and a null payload, checked
  // below.
  std::vector<shell::testing::SentEvent> events;
};

TEST(TrayMenuEvents, each_item_brings_main_forward_before_its_event) {
  // Only exact ids act: "Updates" (case), "open " (trailing space) and "" leave main untouched and
  // send nothing.
  const ItemCase cases[] = {
      {"open", true, {}},
      {"updates", true, {{"desktop-update:check", "main", nullptr}}},
      {"permissions", true, {{"open-permissions", std::nullopt, nullptr}}},
      {"Updates", false, {}},
      {"open ", false, {}},
      {"", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    TestApp test = started_app();
    auto* main = test.engine->window("main");
    // Main starts hidden, minimized and unfocused, so each of the three changes can be seen.
    main->visible = false;
    main->minimized = true;
    main->focused = false;
    ASSERT_TRUE(app::setup_tray(test.app));
    test.engine->calls.clear();
    // Simulates choosing the item with id c.id in the menu of tray "main".
    test.app.core().on_tray_menu_event("main", c.id);
    EXPECT_EQ(main->visible, c.shows_main);
    EXPECT_EQ(main->focused, c.shows_main);
    EXPECT_EQ(main->minimized, !c.shows_main);
    ASSERT_EQ(test.events->size(), c.events.size());
    for (std::size_t i = 0; i < c.events.size(); ++i) {
      EXPECT_EQ((*test.events)[i].event, c.events[i].event);
      EXPECT_EQ((*test.events)[i].label, c.events[i].label);
      EXPECT_TRUE((*test.events)[i].payload.is_null());
    }
    // No item touches the hidden call window.
    EXPECT_EQ(test.engine->window("incoming-call")->visible, false);
    // drain runs queued work, so an exit posted by an item would show up in exit_code.
    test.engine->drain();
    EXPECT_FALSE(test.engine->exit_code.has_value());
  }
}

TEST(TrayMenuEvents, a_failing_window_or_event_does_not_stop_the_rest) {
  TestApp test = started_app();
  ASSERT_TRUE(app::setup_tray(test.app));
  auto* main = test.engine->window("main");
  main->visible = false;
  // Unminimize and focus both fail, yet showing the window and sending the event still happen.
  test.engine->fail("unminimize_window");
  test.engine->fail("focus_window");
  test.app.core().on_tray_menu_event("main", "updates");
  EXPECT_TRUE(main->visible);
  ASSERT_EQ(test.events->size(), 1u);
  EXPECT_EQ((*test.events)[0].event, "desktop-update:check");
}

TEST(TrayMenuEvents, quit_ends_with_status_0_also_while_a_call_is_shown) {
  TestApp test = started_app();
  ASSERT_TRUE(shell::show_window(*shell::find_window(test.app, "incoming-call")));
  ASSERT_TRUE(app::setup_tray(test.app));
  // Quit ends the app whether or not the call window is visible.
  test.app.core().on_tray_menu_event("main", "quit");
  // The exit code is only set once the queued work has run.
  test.engine->drain();
  EXPECT_EQ(test.engine->exit_code, 0);
  // Quit sends no event to the pages.
  EXPECT_TRUE(test.events->empty());
}

TEST(TrayIconEvents, clicks_on_the_icon_change_nothing) {
  TestApp test = started_app();
  ASSERT_TRUE(app::setup_tray(test.app));
  test.engine->calls.clear();
  // None of these five icon events calls the engine or sends an event.
  for (const char* event : {"click", "double-click", "middle-click", "enter", "leave"}) {
    test.app.core().on_tray_icon_event("main", event);
  }
  EXPECT_TRUE(test.engine->calls.empty());
  EXPECT_TRUE(test.events->empty());
}

}  // namespace
