// The call window and its three commands over the in-memory engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "incoming_call/commands.hpp"
#include "incoming_call/window.hpp"
#include "shell/commands.hpp"
#include "shell/detail/app_core.hpp"
#include "shell/testing/engine.hpp"

namespace incoming_call {
namespace {

using shell::Json;
using shell::testing::SentEvent;

// Copied into a std::string so it compares directly with error messages.
const std::string kPoisoned(shell::kPoisonedLockText);

// The default call has id "c1", no avatar and queue "Sales", matching the update payload checked
// below.
IncomingCall ringing(std::string id = "c1") { return {std::move(id), "+1 555", "Ann", std::nullopt, "Sales"}; }

// The work area starts below a 25-logical-pixel bar scaled to physical pixels. At scale 2 the bar
// is 50, so a 1800-high monitor gets a work area at y + 50 that is 1750 high.
shell::Monitor monitor(std::string name, std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height,
                       double scale) {
  shell::Monitor m;
  m.name = std::move(name);
  m.position = {x, y};
  m.size = {width, height};
  // A menu bar of 25 logical pixels above the work area.
  const auto bar = static_cast<std::int32_t>(25 * scale);
  m.work_area_position = {x, y + bar};
  m.work_area_size = {width, height - static_cast<std::uint32_t>(bar)};
  m.scale_factor = scale;
  return m;
}

// Each test starts from a fresh test app with the main window and the call window both created,
// two monitors, and the pointer at (100.5, 700). That pointer lies on the right monitor, which
// spans x 0 to 2880.
class CallWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    shell::WindowOptions main;
    main.label = "main";
    main.url = shell::WebviewUrl::external("https://app.example/");
    // The main window comes first; without it the call window has no related_to, as the creation
    // test below shows.
    ASSERT_TRUE(shell::new_webview_window(app(), main).has_value());
    ASSERT_TRUE(create_window(app()).has_value());
    // Pointer on the right-hand monitor; the left one is primary.
    engine().monitors = {monitor("left", -1920, 0, 1920, 1080, 1.0), monitor("right", 0, 0, 2880, 1800, 2.0)};
    engine().primary = 0;
    engine().cursor = shell::CursorPosition{100.5, 700};
    // Clearing the recorded calls leaves only those made by the test itself.
    engine().calls.clear();
  }

  const shell::AppHandle& app() const { return test_.app; }
  shell::testing::TestEngine& engine() { return *test_.engine; }
  shell::testing::WindowRecord& call_window() { return *engine().window(kWindowLabel); }
  shell::testing::WindowRecord& main_window() { return *engine().window("main"); }
  std::vector<SentEvent>& events() { return *test_.events; }
  // Recorded calls read "<step> <window label>", for example "show_window incoming-call".
  bool called(const std::string& entry) {
    return std::find(engine().calls.begin(), engine().calls.end(), entry) != engine().calls.end();
  }
  // A page listener in `label`'s window, so sending to it goes through that document's channel.
  std::shared_ptr<shell::testing::MemoryStream> listen_in(const std::string& label, const std::string& event) {
    auto page = shell::testing::attach_event_channel(app(), label);
    EXPECT_TRUE(page.has_value());
    shell::WindowId window = engine().window(label)->id;
    EXPECT_TRUE(app().core().event_hub().listen(event, shell::EventTarget{}, window, page->name, 1).has_value());
    return page->stream;
  }

  shell::testing::TestApp test_ = shell::testing::build_test_app();
  CurrentCall state_;
};

TEST_F(CallWindow, is_created_hidden_on_top_and_sharing_the_main_web_process) {
  const auto& options = call_window().options;
  EXPECT_EQ(options.url.kind, shell::WebviewUrl::Kind::AppPage);
  EXPECT_EQ(options.url.value, "incoming-call.html");
  EXPECT_EQ(options.title, "Incoming call");
  EXPECT_EQ(options.width, 360);
  EXPECT_EQ(options.height, 440);
  EXPECT_FALSE(options.resizable || options.minimizable || options.maximizable || options.visible || options.focused);
  EXPECT_TRUE(options.always_on_top && options.visible_on_all_workspaces && options.accept_first_mouse);
  EXPECT_EQ(options.related_to, "main");
  EXPECT_FALSE(call_window().visible);
}

// Over-full-screen is requested exactly once at creation, and the window is never shown during
// creation.
TEST(CallWindowCreation, asks_to_be_over_full_screen_windows_before_it_is_first_shown) {
  auto test = shell::testing::build_test_app();
  ASSERT_TRUE(create_window(test.app).has_value());
  EXPECT_TRUE(test.engine->window(kWindowLabel)->over_full_screen);
  EXPECT_EQ(std::ranges::count(test.engine->calls, std::string("set_over_full_screen incoming-call")), 1);
  EXPECT_EQ(std::ranges::count(test.engine->calls, std::string("show_window incoming-call")), 0);
}

// Three separate apps cover the normal path, a missing native window and a refused creation.
TEST(CallWindowCreation, adds_collection_behaviour_unless_there_is_no_native_window) {
  auto with_native = shell::testing::build_test_app();
  ASSERT_TRUE(create_window(with_native.app).has_value());
  // This app has no main window, so there is nothing to relate the call window to.
  EXPECT_EQ(with_native.engine->window(kWindowLabel)->options.related_to, std::nullopt);  // no main window
  EXPECT_NE(std::ranges::count(with_native.engine->calls, std::string("set_visible_on_all_workspaces incoming-call")),
            0);

  auto without_native = shell::testing::build_test_app();
  // Without a native window the window is still created, but the all-workspaces step is skipped.
  without_native.engine->fail("native_window");
  ASSERT_TRUE(create_window(without_native.app).has_value());
  EXPECT_NE(without_native.engine->window(kWindowLabel), nullptr);
  EXPECT_EQ(
      std::ranges::count(without_native.engine->calls, std::string("set_visible_on_all_workspaces incoming-call")), 0);

  auto refused = shell::testing::build_test_app();
  // The creation error passes through with the engine's message unchanged.
  refused.engine->fail("create_window", "no display");
  auto created = create_window(refused.app);
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error().message, "no display");
}

// With show false, the call is still stored and its update is sent, addressed only to the call
// window's label.
TEST_F(CallWindow, call_without_show_is_stored_and_sent_while_window_stays_hidden) {
  ASSERT_TRUE(incoming_call_window(app(), state_, ringing(), false).has_value());
  EXPECT_FALSE(call_window().visible);
  EXPECT_EQ(current_incoming_call(state_), ringing());
  ASSERT_EQ(events().size(), 1U);
  EXPECT_EQ(events()[0].event, "incoming-call:update");
  EXPECT_EQ(events()[0].label, "incoming-call");
  EXPECT_EQ(events()[0].payload.dump(),
            R"({"callId":"c1","number":"+1 555","name":"Ann","avatar":null,"queueName":"Sales"})");
}

// Both monitors (left -1920 wide, right 2880 at scale 2) are built in SetUp. With a 360-wide
// window (720 physical), the centred x on the right monitor is (2880 − 720) / 2 = 1080. y is the
// work-area top plus 48 logical pixels: 50 + 96 = 146.
TEST_F(CallWindow, shows_hidden_window_placed_on_monitor_under_pointer) {
  ASSERT_TRUE(incoming_call_window(app(), state_, ringing(), true).has_value());
  EXPECT_TRUE(call_window().visible);
  EXPECT_FALSE(call_window().focused);
  // Work area (0, 50) 2880 wide at scale 2.
  EXPECT_EQ(call_window().position, (shell::PhysicalPosition{1080, 146}));
  EXPECT_FALSE(called("focus_window incoming-call"));
}

// An already visible window keeps its user-set position and is not shown again. The slot and the
// update still change to the new call.
TEST_F(CallWindow, shown_window_is_neither_moved_nor_shown_again) {
  ASSERT_TRUE(incoming_call_window(app(), state_, ringing("c1"), true).has_value());
  call_window().position = shell::PhysicalPosition{5, 5};  // the user dragged it
  engine().calls.clear();
  ASSERT_TRUE(incoming_call_window(app(), state_, ringing("c2"), true).has_value());
  EXPECT_EQ(call_window().position, (shell::PhysicalPosition{5, 5}));
  EXPECT_FALSE(called("set_window_position incoming-call"));
  EXPECT_FALSE(called("show_window incoming-call"));
  EXPECT_EQ(current_incoming_call(state_)->call_id, "c2");
  EXPECT_EQ(events().back().payload["callId"], "c2");
}

// A missing call hides the window even though show is true.
TEST_F(CallWindow, no_call_empties_slot_sends_null_and_hides_whatever_show_says) {
  ASSERT_TRUE(incoming_call_window(app(), state_, ringing(), true).has_value());
  ASSERT_TRUE(incoming_call_window(app(), state_, std::nullopt, true).has_value());
  EXPECT_FALSE(call_window().visible);
  EXPECT_EQ(current_incoming_call(state_), std::nullopt);
  EXPECT_TRUE(events().back().payload.is_null());
}

// The primary here is the left monitor (index 0). Centring there gives −1920 + (1920 − 360) / 2 =
// −1140, and y is 25 + 48 = 73. With no usable primary the window is shown without a position.
TEST_F(CallWindow, monitor_falls_back_to_primary_then_to_showing_unplaced) {
  struct Case {
    const char* what;
    std::optional<shell::CursorPosition> cursor;
    const char* failing;
    std::optional<std::size_t> primary;
    std::optional<shell::PhysicalPosition> expected;
  };
  const Case cases[] = {
      {"pointer outside every monitor", shell::CursorPosition{99999, 0}, nullptr, 0,
       shell::PhysicalPosition{-1140, 73}},
      {"pointer position unknown", std::nullopt, nullptr, 0, shell::PhysicalPosition{-1140, 73}},
      {"monitor look-up fails", shell::CursorPosition{100, 100}, "monitor_at_point", 0,
       shell::PhysicalPosition{-1140, 73}},
      {"no primary monitor either", shell::CursorPosition{99999, 0}, nullptr, std::nullopt, std::nullopt},
      {"primary look-up fails", std::nullopt, "primary_monitor", 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case needs its own app because engine failures and monitor data would otherwise carry
    // over between cases.
    auto test = shell::testing::build_test_app();
    ASSERT_TRUE(create_window(test.app).has_value());
    test.engine->monitors = {monitor("left", -1920, 0, 1920, 1080, 1.0), monitor("right", 0, 0, 2880, 1800, 2.0)};
    test.engine->primary = c.primary;
    test.engine->cursor = c.cursor;
    if (c.failing) test.engine->fail(c.failing);
    CurrentCall state;
    // Every monitor fallback still succeeds and leaves the window visible.
    ASSERT_TRUE(incoming_call_window(test.app, state, ringing(), true).has_value());
    EXPECT_TRUE(test.engine->window(kWindowLabel)->visible);
    EXPECT_EQ(test.engine->window(kWindowLabel)->position, c.expected);
  }
}

TEST_F(CallWindow, failing_window_steps_are_ignored_or_passed_on_as_the_table_says) {
  // Visibility unknown: taken as hidden, so the call is placed and shown.
  engine().fail("is_window_visible");
  ASSERT_TRUE(incoming_call_window(app(), state_, ringing(), true).has_value());
  EXPECT_TRUE(call_window().visible);
  EXPECT_TRUE(call_window().position.has_value());
  engine().succeed("is_window_visible");

  // Hiding fails: the shell's text, but the slot is emptied and the update sent.
  engine().fail("hide_window", "cannot hide");
  auto hidden = incoming_call_window(app(), state_, std::nullopt, false);
  ASSERT_FALSE(hidden.has_value());
  EXPECT_EQ(hidden.error().message, "cannot hide");
  EXPECT_EQ(current_incoming_call(state_), std::nullopt);
  EXPECT_TRUE(events().back().payload.is_null());
  engine().succeed("hide_window");
  // The window is hidden directly so the next step starts from a hidden window.
  ASSERT_TRUE(shell::hide_window(*shell::find_window(app(), kWindowLabel)).has_value());

  // Moving fails: ignored, shown where it is.
  engine().fail("set_window_position");
  // The position is cleared first, so an absent position proves no move took effect.
  call_window().position.reset();
  ASSERT_TRUE(incoming_call_window(app(), state_, ringing(), true).has_value());
  EXPECT_TRUE(call_window().visible);
  EXPECT_FALSE(call_window().position.has_value());
  engine().succeed("set_window_position");
  ASSERT_TRUE(shell::hide_window(*shell::find_window(app(), kWindowLabel)).has_value());

  // Showing fails: the shell's text after the call was stored and sent.
  engine().fail("show_window", "cannot show");
  // Events are cleared so that a count of one shows the update went out before showing failed.
  events().clear();
  auto shown = incoming_call_window(app(), state_, ringing("c9"), true);
  ASSERT_FALSE(shown.has_value());
  EXPECT_EQ(shown.error().message, "cannot show");
  EXPECT_EQ(current_incoming_call(state_)->call_id, "c9");
  EXPECT_EQ(events().size(), 1U);
}

// The first update fails but the command still succeeds and shows the window. Only the second
// update reaches the page.
TEST_F(CallWindow, failed_update_event_is_ignored) {
  auto page = listen_in("incoming-call", "incoming-call:update");
  page->failure = "web view gone";
  ASSERT_TRUE(incoming_call_window(app(), state_, ringing(), true).has_value());
  page->failure.reset();
  ASSERT_TRUE(incoming_call_window(app(), state_, ringing("c2"), true).has_value());
  EXPECT_EQ(page->lines.size(), 1U);  // the second update only
  EXPECT_TRUE(call_window().visible);
}

// With no call window, the window command fails before storing or sending anything. An action
// still works on a call put into the slot directly.
TEST(CallWindowMissing, window_command_fails_but_action_still_reports) {
  auto test = shell::testing::build_test_app();
  CurrentCall state;
  auto refused = incoming_call_window(test.app, state, ringing(), true);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "incoming call window is missing");
  EXPECT_EQ(current_incoming_call(state), std::nullopt);
  EXPECT_TRUE(test.events->empty());

  // with_lock fills the slot without going through the window command.
  ASSERT_TRUE(state.with_lock([](std::optional<IncomingCall>& slot) { slot = ringing("c5"); }).has_value());
  ASSERT_TRUE(incoming_call_action(test.app, state, "decline").has_value());
  ASSERT_EQ(test.events->size(), 1U);
  EXPECT_EQ(test.events->at(0).payload.dump(), R"({"action":"decline","callId":"c5"})");
}

// After poisoning, both commands fail with the shell's poisoned-lock text and reading the slot
// gives no call. Nothing is sent, the window stays visible and main is never shown.
TEST_F(CallWindow, poisoned_lock_fails_window_and_action_and_reads_as_no_call) {
  ASSERT_TRUE(incoming_call_window(app(), state_, ringing(), true).has_value());
  events().clear();
  engine().calls.clear();
  state_.poison();

  auto window = incoming_call_window(app(), state_, std::nullopt, true);
  ASSERT_FALSE(window.has_value());
  EXPECT_EQ(window.error().message, kPoisoned);
  auto action = incoming_call_action(app(), state_, "answer");
  ASSERT_FALSE(action.has_value());
  EXPECT_EQ(action.error().message, kPoisoned);
  EXPECT_EQ(current_incoming_call(state_), std::nullopt);

  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(call_window().visible);
  EXPECT_FALSE(called("show_window main"));
}

// Main is minimized and hidden first, so the exact call list proves each restoring step ran, in
// this order. The action event goes to main only.
TEST_F(CallWindow, answer_hides_call_raises_main_and_reports_once) {
  ASSERT_TRUE(incoming_call_window(app(), state_, ringing("c1"), true).has_value());
  main_window().minimized = true;
  main_window().visible = false;
  engine().calls.clear();

  ASSERT_TRUE(incoming_call_action(app(), state_, "answer").has_value());
  EXPECT_FALSE(call_window().visible);
  EXPECT_FALSE(main_window().minimized);
  EXPECT_TRUE(main_window().visible);
  EXPECT_TRUE(main_window().focused);
  const std::vector<std::string> expected_calls = {"hide_window incoming-call", "unminimize_window main",
                                                   "show_window main", "focus_window main"};
  EXPECT_EQ(engine().calls, expected_calls);
  EXPECT_EQ(events().back().event, "incoming-call:action");
  EXPECT_EQ(events().back().label, "main");
  EXPECT_EQ(events().back().payload.dump(), R"({"action":"answer","callId":"c1"})");
  // Taken, not copied: no update is sent, the slot is simply empty now.
  EXPECT_EQ(current_incoming_call(state_), std::nullopt);

  // The first answer took the call, so a second one fails and sends nothing.
  const auto sent = events().size();
  auto again = incoming_call_action(app(), state_, "answer");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message, "no incoming call");
  EXPECT_EQ(events().size(), sent);
}

// Anything but the exact text "answer" only hides the call window and is reported verbatim. Each
// round stores a fresh call because the action empties the slot.
TEST_F(CallWindow, other_actions_are_reported_unchanged_without_touching_main) {
  for (const std::string action : {"decline", "Answer", "answer ", ""}) {
    SCOPED_TRACE(action);
    ASSERT_TRUE(incoming_call_window(app(), state_, ringing("c2"), true).has_value());
    engine().calls.clear();
    ASSERT_TRUE(incoming_call_action(app(), state_, action).has_value());
    EXPECT_FALSE(call_window().visible);
    EXPECT_EQ(engine().calls, std::vector<std::string>{"hide_window incoming-call"});
    EXPECT_EQ(events().back().payload["action"], action);
  }
}

// With an empty slot the action fails before touching any window or sending any event.
TEST_F(CallWindow, action_before_any_call_touches_nothing) {
  auto refused = incoming_call_action(app(), state_, "answer");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "no incoming call");
  EXPECT_TRUE(engine().calls.empty());
  EXPECT_TRUE(events().empty());
}

// Hiding fails and is ignored, while the event send fails and is returned. By then the slot is
// already empty and main is focused.
TEST_F(CallWindow, failed_action_event_fails_after_the_rest_was_done) {
  ASSERT_TRUE(incoming_call_window(app(), state_, ringing(), true).has_value());
  auto page = listen_in("main", "incoming-call:action");
  engine().fail("hide_window");  // ignored by the action
  page->failure = "web view gone";
  auto reported = incoming_call_action(app(), state_, "answer");
  ASSERT_FALSE(reported.has_value());
  EXPECT_EQ(reported.error().message, "web view gone");
  EXPECT_EQ(current_incoming_call(state_), std::nullopt);
  EXPECT_TRUE(called("focus_window main"));
}

// Hiding the window through the shell, outside the commands, leaves the stored call in place for a
// later action.
TEST_F(CallWindow, window_closed_by_hand_keeps_the_call) {
  ASSERT_TRUE(incoming_call_window(app(), state_, ringing(), true).has_value());
  ASSERT_TRUE(shell::hide_window(*shell::find_window(app(), kWindowLabel)).has_value());
  EXPECT_EQ(current_incoming_call(state_), ringing());
  EXPECT_TRUE(incoming_call_action(app(), state_, "decline").has_value());
}

TEST_F(CallWindow, call_argument_reads_null_and_missing_as_no_call) {
  auto window = *shell::find_window(app(), "main");
  // Runs read_command_arg on a page command built from main's window, then answers that command
  // with null.
  auto read = [&](Json args) {
    shell::PageCommand command(app(), window, "incoming_call_window", std::move(args), [](shell::IpcResponse) {});
    auto value = shell::read_command_arg<std::optional<IncomingCall>>(command, "call");
    command.answer(Json(nullptr));
    return value;
  };
  EXPECT_EQ(read(Json::object()).value(), std::nullopt);
  EXPECT_EQ(read(Json{{"call", nullptr}}).value(), std::nullopt);
  // An object with only callId and number reads with the remaining fields empty.
  EXPECT_EQ(read(Json{{"call", {{"callId", "a"}, {"number", "b"}}}}).value(), (IncomingCall{"a", "b", {}, {}, {}}));
  // A wrong JSON type is refused, with the type and the expected struct named in the message.
  auto refused = read(Json{{"call", 7}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().message.find("invalid type: integer `7`, expected struct IncomingCall"), std::string::npos)
      << refused.error().message;
}

}  // namespace
}  // namespace incoming_call
