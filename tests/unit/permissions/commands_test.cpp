// The four page commands through the application's command table, over the in-memory engine
// and the scriptable platform.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "app/commands.hpp"
#include "permissions/imp/imp.hpp"
#include "permissions/imp/testing/test_platform.hpp"
#include "shell/plugins.hpp"
#include "shell/testing/engine.hpp"

namespace permissions {
namespace {

using namespace std::chrono_literals;
using imp::testing::TestPlatform;
using imp::testing::Timing;
using shell::Json;

// Each test gets a fresh app whose commands go through app::dispatch_command and the notification
// plugin, with one window labelled main. A TestPlatform is installed as the process-wide platform,
// and TearDown uninstalls it so no test inherits another's script.
class Commands : public ::testing::Test {
 protected:
  void SetUp() override {
    use(std::make_shared<TestPlatform>(100ms));
    shell::AppBuilder builder = shell::new_app_builder(nullptr);
    shell::add_plugin(builder, shell::notification_plugin());
    shell::set_command_handler(builder, app::dispatch_command);
    test_ = shell::testing::build_test_app(std::move(builder));
    shell::WindowOptions main;
    main.label = "main";
    main.url = shell::WebviewUrl::external("https://app.example/");
    // ASSERT here ensures no test runs without the main window that invoke sends its commands
    // from.
    ASSERT_TRUE(shell::new_webview_window(test_.app, main).has_value());
  }
  void TearDown() override { imp::install_platform(nullptr); }

  // Keeps the shared_ptr in platform_ and installs the same object, so os() scripts and inspects
  // exactly the platform the commands call.
  void use(std::shared_ptr<TestPlatform> platform) {
    platform_ = std::move(platform);
    imp::install_platform(platform_);
  }
  TestPlatform& os() { return *platform_; }
  shell::testing::TestEngine& engine() { return *test_.engine; }
  // Every command is sent as if from the main window. Arguments default to an empty object, which
  // is how the missing-key rows are reached.
  shell::Result<Json> invoke(std::string_view command, Json args = Json::object()) {
    return shell::testing::invoke_command(test_.app, "main", command, std::move(args));
  }
  // Returns the error message, or "(none)" for a success, so assertion messages and expected-text
  // checks work on either outcome.
  static std::string failure(const shell::Result<Json>& result) { return result ? "(none)" : result.error().message; }

  std::shared_ptr<TestPlatform> platform_;
  shell::testing::TestApp test_;
};

// Settings answers on another thread with 0 and capture_status is 2. The expected JSON shows these
// read as notDetermined and denied, with microphone listed before notifications.
TEST_F(Commands, permission_status_answers_both_statuses_in_order) {
  os().settings = {Timing::OtherThread, 0};
  os().capture_status = 2;
  auto status = invoke("permission_status");
  ASSERT_TRUE(status) << failure(status);
  EXPECT_EQ(status->dump(), R"({"microphone":"denied","notifications":"notDetermined"})");
}

// With no bundle identifier, notifications come back unknown even though settings is scripted
// never to answer, so the command does not wait on it.
TEST_F(Commands, permission_status_in_a_development_build_asks_only_for_the_microphone) {
  os().bundle_identifier.reset();
  os().settings = {Timing::Never, 2};
  auto status = invoke("permission_status");
  ASSERT_TRUE(status) << failure(status);
  EXPECT_EQ(status->dump(), R"({"microphone":"granted","notifications":"unknown"})");
  EXPECT_TRUE(os().limits().empty());
}

// A crash in the platform job makes both statuses unknown, while the command itself still
// succeeds.
TEST_F(Commands, permission_status_of_a_failed_job_is_unknown_twice) {
  os().crash = "the capture device query failed";
  auto status = invoke("permission_status");
  ASSERT_TRUE(status) << failure(status);
  EXPECT_EQ(status->dump(), R"({"microphone":"unknown","notifications":"unknown"})");
}

TEST_F(Commands, request_permission_answers_the_grant_or_the_failure_text) {
  struct Case {
    Json args;
    std::function<void(TestPlatform&)> script;
    shell::Result<Json> answer;
  };
  // Each row scripts a fresh platform, then compares either the answer value or the exact error
  // message. A microphone prompt that never answers gives false. A late notification authorisation
  // gives the no-answer failure. A platform error without a message becomes a fixed refusal text.
  // A wrongly cased or empty kind is refused by name.
  const Case cases[] = {
      {{{"kind", "microphone"}}, [](TestPlatform&) {}, Json(true)},
      {{{"kind", "microphone"}},
       [](TestPlatform& os) {
         os.access = {Timing::OtherThread, false};
       },
       Json(false)},
      // The user leaves the prompt open: false, not a failure.
      {{{"kind", "microphone"}},
       [](TestPlatform& os) {
         os.access = {Timing::Never, true};
       },
       Json(false)},
      {{{"kind", "notifications"}}, [](TestPlatform&) {}, Json(true)},
      {{{"kind", "notifications"}},
       [](TestPlatform& os) {
         os.authorization = {Timing::Late, {true, std::nullopt}};
       },
       shell::fail("No answer from macOS.")},
      {{{"kind", "notifications"}},
       [](TestPlatform& os) { os.authorization.value.error = imp::NativeError{}; },
       shell::fail("macOS refused to ask for notifications.")},
      {{{"kind", "notifications"}},
       [](TestPlatform& os) { os.bundle_identifier.reset(); },
       shell::fail("Notifications can't be requested in development builds.")},
      {{{"kind", "Microphone"}}, [](TestPlatform&) {}, shell::fail("unknown permission: Microphone")},
      {{{"kind", ""}}, [](TestPlatform&) {}, shell::fail("unknown permission: ")},
      // A long kind is quoted by its first 64 bytes and its length, not echoed whole.
      {{{"kind", std::string(4 << 20, 'k')}},
       [](TestPlatform&) {},
       shell::fail("unknown permission: " + std::string(64, 'k') + "... (4194304 bytes)")},
      {{{"kind", "microphone"}},
       [](TestPlatform& os) { os.crash = "the prompt could not be shown"; },
       shell::fail("the prompt could not be shown")},
      {Json::object(), [](TestPlatform&) {},
       shell::fail("invalid args `kind` for command `request_permission`: missing required key")},
      {{{"kind", 1}},
       [](TestPlatform&) {},
       shell::fail("invalid args `kind` for command `request_permission`: expected a string")},
  };
  // use() replaces the platform for every row, so one row's script cannot leak into the next.
  for (const Case& c : cases) {
    use(std::make_shared<TestPlatform>(50ms));
    c.script(os());
    auto answer = invoke("request_permission", c.args);
    // The ASSERT on the result's shape comes first, so *answer and error() are only read on the
    // matching side.
    ASSERT_EQ(answer.has_value(), c.answer.has_value()) << c.args.dump() << " " << failure(answer);
    if (answer) {
      EXPECT_EQ(*answer, *c.answer) << c.args.dump();
    } else {
      EXPECT_EQ(answer.error().message, c.answer.error().message) << c.args.dump();
    }
  }
}

// The kind is checked before any platform call, so calls() stays empty after the refusal.
TEST_F(Commands, an_unknown_kind_asks_the_platform_nothing) {
  use(std::make_shared<TestPlatform>(50ms));
  auto answer = invoke("request_permission", {{"kind", "camera"}});
  EXPECT_EQ(failure(answer), "unknown permission: camera");
  EXPECT_TRUE(os().calls().empty());
}

// With both prompts scripted never to answer, the loop waits up to about a second for calls() to
// reach three. Status must then answer at once, with granted for both, while neither request has
// finished. The final get calls block until the prompts give up: the microphone answers false and
// notifications fail with the no-answer text.
TEST_F(Commands, status_answers_at_once_while_two_prompts_wait) {
  use(std::make_shared<TestPlatform>(3s));
  os().access = {Timing::Never, true};
  os().authorization = {Timing::Never, {true, std::nullopt}};
  // launch::async runs each request on its own thread, so both requests are pending while status
  // is asked for.
  auto microphone = std::async(std::launch::async, [this] {
    return invoke("request_permission", {{"kind", "microphone"}});
  });
  auto notifications = std::async(std::launch::async, [this] {
    return invoke("request_permission", {{"kind", "notifications"}});
  });
  // Both prompts are up before the status is asked for.
  for (int i = 0; i < 1000 && os().calls().size() < 3; ++i) std::this_thread::sleep_for(1ms);
  auto status = invoke("permission_status");
  ASSERT_TRUE(status) << failure(status);
  EXPECT_EQ(status->dump(), R"({"microphone":"granted","notifications":"granted"})");
  EXPECT_EQ(microphone.wait_for(0s), std::future_status::timeout);
  EXPECT_EQ(notifications.wait_for(0s), std::future_status::timeout);
  EXPECT_EQ(microphone.get(), Json(false));
  EXPECT_EQ(failure(notifications.get()), "No answer from macOS.");
}

// The platform calls are stuck and their queue is full: the page gets the refusal, and the
// status its "unknown".
TEST_F(Commands, a_full_queue_of_platform_calls_is_a_clear_failure) {
  // share_of gives how many platform jobs the blocking pool runs at once, and
  // kPlatformCalls.waiting gives how many more may queue, so submitting their sum fills every
  // slot. Each running job blocks on the shared future until release. The second callback also
  // increments ended, so the final wait is met whichever of the two callbacks each job ends
  // through.
  auto& pool = shell::Runtime::get().blocking();
  const std::size_t running = pool.share_of(imp::kPlatformCalls);
  const std::size_t stuck = running + imp::kPlatformCalls.waiting;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<std::size_t> started{0}, ended{0};
  for (std::size_t i = 0; i < stuck; ++i) {
    ASSERT_TRUE(pool.submit(
        imp::kPlatformCalls,
        [&] {
          ++started;
          released.wait();
          ++ended;
        },
        [&] { ++ended; }));
  }
  while (started.load() < running) std::this_thread::yield();

  // With the pool full, the two commands that need a platform job fail with the pool's refusal
  // text. Status still succeeds and reports unknown for both. calls() staying empty shows the
  // platform was never reached.
  const std::string refused = "the blocking job was refused: too many platform jobs are already waiting";
  EXPECT_EQ(failure(invoke("show_notification", {{"title", "t"}, {"body", "b"}})), refused);
  EXPECT_EQ(failure(invoke("request_permission", {{"kind", "microphone"}})), refused);
  auto status = invoke("permission_status");
  ASSERT_TRUE(status) << failure(status);
  EXPECT_EQ(status->dump(), R"({"microphone":"unknown","notifications":"unknown"})");
  EXPECT_TRUE(os().calls().empty());

  // Releasing the jobs and waiting until all of them have ended frees the pool. The same request
  // then succeeds, so the refusal left no lasting state behind.
  release.set_value();
  while (ended.load() < stuck) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(*invoke("request_permission", {{"kind", "microphone"}}), Json(true));
}

// With a bundle identifier, the notification goes to the platform's notification centre with the
// tag as its request identifier, and the engine's notification component is not used.
TEST_F(Commands, show_notification_posts_through_the_notification_centre) {
  auto answer = invoke("show_notification", {{"title", "Ann"}, {"body", "calls"}, {"tag", "call-1"}});
  ASSERT_TRUE(answer) << failure(answer);
  EXPECT_EQ(*answer, Json(nullptr));
  ASSERT_EQ(os().requests().size(), 1U);
  EXPECT_EQ(os().requests()[0].identifier, "call-1");
  EXPECT_TRUE(engine().notifications.empty());
}

TEST_F(Commands, show_notification_answers_each_outcome) {
  struct Case {
    Json args;
    std::function<void(TestPlatform&)> script;
    std::optional<std::string> failure;
  };
  // An empty title and body are accepted, and so is a null tag. A platform error with a message
  // passes that message through, while one without a message becomes the fixed refusal. A request
  // that never completes becomes the no-answer text. Argument errors name the offending key.
  const Case cases[] = {
      {{{"title", ""}, {"body", ""}}, [](TestPlatform&) {}, std::nullopt},
      {{{"title", "t"}, {"body", "b"}, {"tag", nullptr}}, [](TestPlatform&) {}, std::nullopt},
      {{{"title", "t"}, {"body", "b"}},
       [](TestPlatform& os) {
         os.add_request = {Timing::OtherThread, imp::NativeError{"No notification server"}};
       },
       "No notification server"},
      {{{"title", "t"}, {"body", "b"}},
       [](TestPlatform& os) {
         os.add_request = {Timing::Now, imp::NativeError{}};
       },
       "macOS refused the notification."},
      {{{"title", "t"}, {"body", "b"}},
       [](TestPlatform& os) {
         os.add_request = {Timing::Never, {}};
       },
       "No answer from macOS."},
      {{{"title", "t"}, {"body", "b"}},
       [](TestPlatform& os) { os.crash = "content could not be made"; },
       "content could not be made"},
      {{{"body", "b"}},
       [](TestPlatform&) {},
       "invalid args `title` for command `show_notification`: missing required key"},
      {{{"title", "t"}, {"body", "b"}, {"tag", 3}},
       [](TestPlatform&) {},
       "invalid args `tag` for command `show_notification`: expected a string"},
  };
  for (const Case& c : cases) {
    use(std::make_shared<TestPlatform>(50ms));
    c.script(os());
    auto answer = invoke("show_notification", c.args);
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch. The else-if keeps
    // *answer from being read when the outcome was unexpectedly a failure.
    EXPECT_EQ(answer.has_value(), !c.failure.has_value()) << c.args.dump() << " " << failure(answer);
    if (c.failure) {
      EXPECT_EQ(failure(answer), *c.failure);
    } else if (answer) {
      EXPECT_EQ(*answer, Json(nullptr));
    }
  }
}

// Without a bundle identifier, title and body are shown through the engine's notification
// component and no platform request is made. After engine().fail, that component's error message
// reaches the page unchanged.
TEST_F(Commands, a_development_build_shows_title_and_body_through_the_component) {
  os().bundle_identifier.reset();
  auto answer = invoke("show_notification", {{"title", "Ann"}, {"body", "calls"}, {"tag", "call-1"}});
  ASSERT_TRUE(answer) << failure(answer);
  EXPECT_EQ(*answer, Json(nullptr));
  ASSERT_EQ(engine().notifications.size(), 1U);
  EXPECT_EQ(engine().notifications[0].title, "Ann");
  EXPECT_EQ(engine().notifications[0].body, "calls");
  EXPECT_TRUE(os().requests().empty());

  engine().fail("show_notification", "The name org.freedesktop.Notifications was not provided by any .service files");
  answer = invoke("show_notification", {{"title", "Ann"}, {"body", "calls"}});
  EXPECT_EQ(failure(answer), "The name org.freedesktop.Notifications was not provided by any .service files");
}

// Commands under the plugin:notification| prefix are answered by the component itself. Its
// permission queries answer true and "granted", and its argument errors name the options argument.
TEST_F(Commands, the_notification_component_answers_its_own_commands) {
  auto shown = invoke("plugin:notification|notify", {{"options", {{"title", "Ann"}, {"body", "calls"}, {"tag", "x"}}}});
  ASSERT_TRUE(shown) << failure(shown);
  ASSERT_EQ(engine().notifications.size(), 1U);
  EXPECT_EQ(engine().notifications[0].title, "Ann");
  EXPECT_EQ(engine().notifications[0].body, "calls");
  EXPECT_EQ(*invoke("plugin:notification|is_permission_granted"), Json(true));
  EXPECT_EQ(*invoke("plugin:notification|request_permission"), Json("granted"));
  EXPECT_EQ(failure(invoke("plugin:notification|notify", {{"options", {{"title", 1}}}})),
            "invalid args `options` for command `plugin:notification|notify`: `title` must be a string");
  EXPECT_EQ(failure(invoke("plugin:notification|notify", Json::object())),
            "invalid args `options` for command `plugin:notification|notify`: missing required key");
  // Every window gets the page script that routes `Notification` through these commands.
  const auto& scripts = engine().window("main")->page_scripts;
  EXPECT_TRUE(std::any_of(scripts.begin(), scripts.end(), [](const std::string& script) {
    return script.find("__SHELL_NOTIFICATION__") != std::string::npos;
  }));
}

TEST_F(Commands, open_permission_settings_answers_null_or_the_failure_text) {
  struct Case {
    Json args;
    std::optional<std::string> failure;
  };
  const Case cases[] = {
      {{{"kind", "microphone"}}, std::nullopt},
      {{{"kind", "notifications"}}, std::nullopt},
      {{{"kind", "Notifications"}}, "unknown permission: Notifications"},
      {{{"kind", ""}}, "unknown permission: "},
      {{{"kind", std::string(4 << 20, 'k')}}, "unknown permission: " + std::string(64, 'k') + "... (4194304 bytes)"},
      {Json::object(), "invalid args `kind` for command `open_permission_settings`: missing required key"},
  };
  // Only the two valid kinds reach the platform; every other row is refused first.
  for (const Case& c : cases) {
    auto answer = invoke("open_permission_settings", c.args);
    if (c.failure) {
      EXPECT_EQ(failure(answer), *c.failure);
    } else {
      ASSERT_TRUE(answer) << failure(answer);
      EXPECT_EQ(*answer, Json(nullptr));
    }
  }
  // That is why calls() counts exactly two. A set open_failure is then returned as the error text
  // unchanged.
  EXPECT_EQ(os().calls().size(), 2U);
  os().open_failure = "Failed to execute child process “gnome-control-center” (No such file or directory)";
  EXPECT_EQ(failure(invoke("open_permission_settings", {{"kind", "notifications"}})), *os().open_failure);
}

}  // namespace
}  // namespace permissions
