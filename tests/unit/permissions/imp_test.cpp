// The authorisation queries, notifications and settings panes over the scriptable platform:
// the status mappings, every failure text, the bounded waits and late answers, and waits that
// hold no thread.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <set>
#include <string>
#include <vector>

#include "permissions/imp/imp.hpp"
#include "permissions/imp/testing/test_platform.hpp"

namespace permissions::imp {
namespace {

using namespace std::chrono_literals;
using testing::TestPlatform;
using testing::Timing;
using Calls = std::vector<std::string>;

// Runs a query to its end on the run time, from the test's thread.
template <class T>
T run(shell::Task<T> query) {
  // Blocks the test's thread until the coroutine has finished on the shell runtime and returns its
  // value; the bound test expects an exception thrown inside the query to come out of this call.
  return shell::block_on_future(std::move(query));
}

// Installs a fresh scriptable platform before each test and uninstalls it afterwards, so no test
// sees another's calls, answers or recorded limits.
class Imp : public ::testing::Test {
 protected:
  void SetUp() override { use(std::make_shared<TestPlatform>()); }
  void TearDown() override { install_platform(nullptr); }
  // Replaces both the fixture's handle and the installed platform. Table tests call this once per
  // case so that calls() and limits() hold only that case's entries. The bound test also relies on
  // replacing the platform to let the old platform's handlers go.
  void use(std::shared_ptr<TestPlatform> platform) {
    platform_ = std::move(platform);
    install_platform(platform_);
  }
  TestPlatform& os() { return *platform_; }
  // Clearing the bundle identifier models a development build; the notification functions then
  // stop before asking for any centre.
  void development_build() { os().bundle_identifier.reset(); }

  std::shared_ptr<TestPlatform> platform_;
};

// The two mappings differ. 2 is denied for the microphone but granted for notifications. 4 is
// unknown for the microphone but granted for notifications. Numbers outside 0 to 4, such as 5, -1
// or INT64_MIN, are unknown for both.
TEST(StatusMapping, maps_every_number_as_the_operating_system_defines_it) {
  struct Case {
    std::int64_t number;
    std::string_view microphone;
    std::string_view notifications;
  };
  const Case cases[] = {
      {0, kNotDetermined, kNotDetermined},
      {1, kDenied, kDenied},
      {2, kDenied, kGranted},
      {3, kGranted, kGranted},
      {4, kUnknown, kGranted},
      {5, kUnknown, kUnknown},
      {-1, kUnknown, kUnknown},
      {INT64_MIN, kUnknown, kUnknown},
  };
  for (const Case& c : cases) {
    // Streaming the number names the failing case in the report.
    EXPECT_EQ(microphone_status_text(c.number), c.microphone) << c.number;
    EXPECT_EQ(notification_status_text(c.number), c.notifications) << c.number;
  }
}

// In a development build the only platform call is the bundle lookup. The status falls back to
// unknown, a request fails with a fixed text, and showing a notification reports
// NoNotificationCenter instead of a Result.
TEST_F(Imp, development_build_never_asks_the_notification_centre) {
  development_build();
  EXPECT_EQ(notification_center(), nullptr);
  EXPECT_EQ(run(notification_status("zozer.varnu.app")), kUnknown);
  auto requested = run(request_notifications("zozer.varnu.app"));
  ASSERT_FALSE(requested);
  EXPECT_EQ(requested.error().message, "Notifications can't be requested in development builds.");
  EXPECT_TRUE(std::holds_alternative<NoNotificationCenter>(run(show_notification("t", "b", "tag"))));
  // Any call other than "bundle" would mean the code went past the bundle check.
  for (const std::string& call : os().calls()) EXPECT_EQ(call, "bundle");
  // The microphone does not depend on a bundle.
  EXPECT_EQ(microphone_status(), kGranted);
  // With the default script the microphone request still succeeds.
  EXPECT_TRUE(run(request_microphone()));
}

// Here a bundle exists but the centre lookup finds none. Each of the three calls does one bundle
// lookup and then one centre lookup, in that order, which gives the six expected calls.
TEST_F(Imp, a_bundle_without_a_notification_centre_has_none) {
  os().has_center = false;
  EXPECT_EQ(run(notification_status("zozer.varnu.app")), kUnknown);
  // A missing centre gives the same failure text as a development build.
  EXPECT_EQ(run(request_notifications("zozer.varnu.app")).error().message, kNotInDevelopmentBuilds);
  EXPECT_TRUE(std::holds_alternative<NoNotificationCenter>(run(show_notification("t", "b", std::nullopt))));
  EXPECT_EQ(os().calls(), (Calls{"bundle", "center", "bundle", "center", "bundle", "center"}));
}

// The microphone status is read synchronously: exactly one capture_status call is made and no wait
// limit is recorded.
TEST_F(Imp, microphone_status_asks_for_audio_and_never_waits) {
  os().capture_status = 1;
  EXPECT_EQ(microphone_status(), kDenied);
  EXPECT_EQ(os().calls(), Calls{"capture_status soun"});
  EXPECT_TRUE(os().limits().empty());
}

// Whatever the timing, the status query makes one get_settings call under a single wait with the
// limit 5. A Late, Never or Released answer ends as unknown, as does 5 when it is answered at
// once.
TEST_F(Imp, notification_status_waits_at_most_the_status_time_limit) {
  struct Case {
    Timing timing;
    std::int64_t number;
    std::string_view status;
  };
  const Case cases[] = {
      {Timing::Now, 0, kNotDetermined},   {Timing::Now, 3, kGranted},  {Timing::OtherThread, 1, kDenied},
      {Timing::OtherThread, 4, kGranted}, {Timing::Late, 2, kUnknown}, {Timing::Never, 2, kUnknown},
      {Timing::Released, 2, kUnknown},    {Timing::Now, 5, kUnknown},
  };
  for (const Case& c : cases) {
    use(std::make_shared<TestPlatform>(200ms));
    os().settings = {c.timing, c.number};
    EXPECT_EQ(run(notification_status("zozer.varnu.app")), c.status) << static_cast<int>(c.timing) << " " << c.number;
    // Exactly one limit is recorded per case, so the query never retries or waits twice.
    EXPECT_EQ(os().limits(), std::vector<std::int64_t>{5});
    EXPECT_EQ(os().calls(), (Calls{"bundle", "center", "get_settings"}));
  }
}

// The identifier argument changes nothing: different or even empty identifiers give equal answers.
TEST_F(Imp, the_configured_identifier_changes_nothing) {
  os().settings = {Timing::Now, 1};
  EXPECT_EQ(run(notification_status("zozer.varnu.app")), run(notification_status("something.else")));
  EXPECT_EQ(*run(request_notifications("zozer.varnu.app")), *run(request_notifications("")));
}

// The result is true only when a true answer comes Now or from another thread. A late, missing or
// released answer counts as false, not as an error.
TEST_F(Imp, request_microphone_is_true_only_for_a_grant_in_time) {
  struct Case {
    Timing timing;
    bool answer;
    bool result;
  };
  const Case cases[] = {
      {Timing::Now, true, true},           {Timing::Now, false, false}, {Timing::OtherThread, true, true},
      {Timing::OtherThread, false, false}, {Timing::Late, true, false}, {Timing::Never, true, false},
      {Timing::Released, true, false},
  };
  for (const Case& c : cases) {
    use(std::make_shared<TestPlatform>(200ms));
    os().access = {c.timing, c.answer};
    EXPECT_EQ(run(request_microphone()), c.result) << static_cast<int>(c.timing) << " " << c.answer;
    // The access request waits under the limit 120, not the status limit 5.
    EXPECT_EQ(os().limits(), std::vector<std::int64_t>{120});
    EXPECT_EQ(os().calls(), Calls{"request_access soun"});
  }
}

// A native error beats the grant flag. An error without a description gets a fixed text. No answer
// in time gets "No answer from macOS.". Otherwise the result is the grant flag itself.
TEST_F(Imp, request_notifications_answers_the_grant_or_a_failure_text) {
  enum class Error { None, Described, Bare };
  struct Case {
    Timing timing;
    bool granted;
    Error error;
    shell::Result<bool> result;
  };
  const Case cases[] = {
      {Timing::Now, true, Error::None, true},
      {Timing::Now, false, Error::None, false},
      {Timing::OtherThread, true, Error::None, true},
      // The error wins over the answer.
      {Timing::Now, true, Error::Described, shell::fail("Notifications are not allowed for this application")},
      {Timing::OtherThread, false, Error::Bare, shell::fail("macOS refused to ask for notifications.")},
      {Timing::Late, true, Error::None, shell::fail("No answer from macOS.")},
      {Timing::Never, true, Error::None, shell::fail("No answer from macOS.")},
      {Timing::Released, true, Error::None, shell::fail("No answer from macOS.")},
  };
  for (const Case& c : cases) {
    use(std::make_shared<TestPlatform>(200ms));
    os().authorization.timing = c.timing;
    os().authorization.value.granted = c.granted;
    if (c.error == Error::Described)
      os().authorization.value.error = NativeError{"Notifications are not allowed for this application"};
    // An error with no description models the bare case.
    if (c.error == Error::Bare) os().authorization.value.error = NativeError{};
    auto result = run(request_notifications("zozer.varnu.app"));
    // Presence is compared first, so error() is read only on a failing result.
    ASSERT_EQ(result.has_value(), c.result.has_value()) << static_cast<int>(c.timing);
    if (result) {
      EXPECT_EQ(*result, *c.result);
    } else {
      EXPECT_EQ(result.error().message, c.result.error().message);
    }
    EXPECT_EQ(os().limits(), std::vector<std::int64_t>{120});
    // The options value travels with the call and is recorded in its text.
    EXPECT_EQ(os().calls(), (Calls{"bundle", "center", "request_authorization 7"}));
  }
}

// A given tag becomes the identifier and is marked repeatable. An empty body is posted as is. The
// post waits under the limit 5.
TEST_F(Imp, show_notification_posts_title_body_and_the_default_sound) {
  auto outcome = run(show_notification("Ann calls", "", std::string("call-1")));
  ASSERT_TRUE(std::holds_alternative<shell::Result<void>>(outcome));
  EXPECT_TRUE(std::get<shell::Result<void>>(outcome).has_value());
  ASSERT_EQ(os().requests().size(), 1U);
  const NotificationRequest request = os().requests()[0];
  EXPECT_EQ(request.identifier, "call-1");
  EXPECT_EQ(request.title, "Ann calls");
  EXPECT_EQ(request.body, "");
  EXPECT_TRUE(request.default_sound);
  EXPECT_TRUE(request.repeatable) << "a page's tag may come again";
  EXPECT_EQ(os().limits(), std::vector<std::int64_t>{5});
}

// Each completion maps to one outcome. No error means success. A described error passes its text
// on. An error without a description gets a fixed text. No completion in time gets the no-answer
// text.
TEST_F(Imp, show_notification_answers_each_completion) {
  struct Case {
    Timing timing;
    std::optional<NativeError> error;
    std::optional<std::string> failure;  // none: success
  };
  const Case cases[] = {
      {Timing::Now, std::nullopt, std::nullopt},
      {Timing::OtherThread, std::nullopt, std::nullopt},
      {Timing::Now, NativeError{"The name is not activatable"}, "The name is not activatable"},
      {Timing::OtherThread, NativeError{std::nullopt}, "macOS refused the notification."},
      {Timing::Late, std::nullopt, "No answer from macOS."},
      {Timing::Never, std::nullopt, "No answer from macOS."},
      {Timing::Released, std::nullopt, "No answer from macOS."},
  };
  for (const Case& c : cases) {
    use(std::make_shared<TestPlatform>(200ms));
    os().add_request = {c.timing, c.error};
    auto outcome = run(show_notification("t", "b", std::nullopt));
    ASSERT_TRUE(std::holds_alternative<shell::Result<void>>(outcome));
    const auto& result = std::get<shell::Result<void>>(outcome);
    EXPECT_EQ(result.has_value(), !c.failure.has_value()) << static_cast<int>(c.timing);
    // Only the failing cases check a text.
    if (c.failure && !result) {
      EXPECT_EQ(result.error().message, *c.failure);
    }
  }
}

// Every query gives up before its scripted answer comes. After join, late_answers counts four, one
// per query, so each late completion reached a handler whose wait had already ended without
// changing any result.
TEST_F(Imp, late_answers_are_dropped_without_harm) {
  use(std::make_shared<TestPlatform>(30ms));
  os().settings = {Timing::Late, 2};
  os().access = {Timing::Late, true};
  os().authorization = {Timing::Late, {true, NativeError{"late"}}};
  os().add_request = {Timing::Late, NativeError{std::nullopt}};
  EXPECT_EQ(run(notification_status("zozer.varnu.app")), kUnknown);
  EXPECT_FALSE(run(request_microphone()));
  EXPECT_EQ(run(request_notifications("zozer.varnu.app")).error().message, kNoAnswer);
  EXPECT_EQ(std::get<shell::Result<void>>(run(show_notification("t", "b", "x"))).error().message, kNoAnswer);
  os().join();
  EXPECT_EQ(os().late_answers(), 4);
}

// The queries return long before their configured wait, so a dropped handler must end the wait
// immediately instead of leaving it to run out.
TEST_F(Imp, a_released_handler_ends_the_wait_at_once) {
  use(std::make_shared<TestPlatform>(std::chrono::milliseconds(60'000)));
  os().access = {Timing::Released, true};
  os().settings = {Timing::Released, 2};
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(run(request_microphone()));
  EXPECT_EQ(run(notification_status("zozer.varnu.app")), kUnknown);
  // Well under the configured wait, so neither query waited it out.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

// A wait holds no thread: far more queries than the blocking pool has threads wait at once
// while others are answered. Each query awaits at most kMaxAwaitedAnswers answers; one more is
// refused without asking the platform, and the other queries go on.
TEST_F(Imp, waits_hold_no_thread_and_each_query_bounds_the_answers_it_awaits) {
  use(std::make_shared<TestPlatform>(60s));
  // Posts that are never answered keep each of the kMaxAwaitedAnswers waits pending.
  os().add_request = {Timing::Never, {}};
  std::vector<std::future<ShowOutcome>> waiting;
  for (std::size_t i = 0; i < kMaxAwaitedAnswers; ++i) {
    // co_spawn with use_future starts each query on the runtime without blocking this thread, so
    // all of them are pending together.
    waiting.push_back(asio::co_spawn(shell::Runtime::get().executor(),
                                     show_notification("t", std::to_string(i), std::nullopt), asio::use_future));
  }
  // Polls for up to about ten seconds until every post has reached the platform.
  for (int i = 0; i < 10'000 && os().requests().size() < kMaxAwaitedAnswers; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(os().requests().size(), kMaxAwaitedAnswers);

  // With all those waits pending, the status query and both requests still complete.
  EXPECT_EQ(run(notification_status("zozer.varnu.app")), kGranted);
  EXPECT_TRUE(run(request_microphone()));
  EXPECT_TRUE(*run(request_notifications("zozer.varnu.app")));
  // The query one past the bound must throw TooManyAwaitedAnswers out of run; reaching the next
  // line means it was posted instead.
  try {
    run(show_notification("t", "one more", std::nullopt));
    ADD_FAILURE() << "one notification more than the bound was posted";
  } catch (const TooManyAwaitedAnswers& refused) {
    EXPECT_STREQ(refused.what(), "the platform request was refused: 256 notification answers are already awaited");
  }
  // The refused query never reached the platform.
  EXPECT_EQ(os().requests().size(), kMaxAwaitedAnswers);
  // wait_for(0s) timing out shows that none of the pending queries has finished yet.
  for (auto& answer : waiting) EXPECT_EQ(answer.wait_for(0s), std::future_status::timeout);

  // The platform lets its handlers go: every wait ends at once, and the bound is free again.
  use(std::make_shared<TestPlatform>());
  // Once the old platform is replaced, each pending query ends with the no-answer text.
  for (auto& answer : waiting) {
    EXPECT_EQ(std::get<shell::Result<void>>(answer.get()).error().message, kNoAnswer);
  }
  // A new post succeeds, so the count of awaited answers went back down.
  EXPECT_TRUE(std::get<shell::Result<void>>(run(show_notification("t", "b", std::nullopt))));
}

// With a tag, the identifier is the tag, even an empty one. Without a tag it is "varnu-" followed
// by the nanoseconds since the epoch, and times before the epoch clamp to 0. So -1 ns and -86400 s
// both give varnu-0, while 1.5 s gives varnu-1500000000.
TEST(NotificationIdentifier, follows_the_tag_or_the_clock) {
  using std::chrono::system_clock;
  // Builds a system_clock time from nanoseconds, cast to the clock's own period.
  const auto at = [](std::chrono::nanoseconds since_epoch) {
    return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(since_epoch));
  };
  EXPECT_EQ(notification_identifier(std::string("call-7"), system_clock::now()), "call-7");
  EXPECT_EQ(notification_identifier(std::string(""), system_clock::now()), "");
  EXPECT_EQ(notification_identifier(std::nullopt, at(0ns)), "varnu-0");
  EXPECT_EQ(notification_identifier(std::nullopt, at(-1ns)), "varnu-0");
  EXPECT_EQ(notification_identifier(std::nullopt, at(-86'400s)), "varnu-0");
  EXPECT_EQ(notification_identifier(std::nullopt, at(1'500'000'000ns)), "varnu-1500000000");
  EXPECT_EQ(notification_identifier(std::nullopt, at(1'781'000'000s + 7ns)), "varnu-1781000000000000007");
}

// Three untagged posts 1 ms apart must get three different identifiers. Each is "varnu-" followed
// by decimal digits with no leading zero, and none is marked repeatable.
TEST_F(Imp, untagged_notifications_get_distinct_clock_identifiers) {
  std::set<std::string> seen;
  for (int i = 0; i < 3; ++i) {
    run(show_notification("t", "b", std::nullopt));
    // The pause makes the clock reading differ between posts.
    std::this_thread::sleep_for(1ms);
  }
  for (const NotificationRequest& request : os().requests()) {
    ASSERT_TRUE(request.identifier.starts_with("varnu-")) << request.identifier;
    EXPECT_FALSE(request.repeatable) << "a made identifier never comes again";
    // Skips the six characters of "varnu-".
    const std::string digits = request.identifier.substr(6);
    ASSERT_FALSE(digits.empty());
    EXPECT_NE(digits[0], '0');
    EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << request.identifier;
    seen.insert(request.identifier);
  }
  EXPECT_EQ(seen.size(), 3U);
}

// Only the exact lower-case kinds open a pane. A change of case, an empty kind, an unknown kind or
// a trailing space is refused with "unknown permission: " plus the kind, and no command runs.
TEST_F(Imp, open_settings_opens_the_pane_of_an_exact_kind) {
  struct Case {
    std::string kind;
    std::optional<std::string> opened;  // none: refused
  };
  const Case cases[] = {
      {"microphone", "open x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone"},
      {"notifications", "open x-apple.systempreferences:com.apple.Notifications-Settings.extension"},
      {"Notifications", std::nullopt},
      {"Microphone", std::nullopt},
      {"", std::nullopt},
      {"camera", std::nullopt},
      {"microphone ", std::nullopt},
  };
  for (const Case& c : cases) {
    use(std::make_shared<TestPlatform>());
    auto result = open_settings(c.kind);
    if (c.opened) {
      EXPECT_TRUE(result.has_value()) << c.kind;
      // An opened pane is recorded as a single "open" call carrying its URL.
      EXPECT_EQ(os().calls(), Calls{*c.opened});
    } else {
      ASSERT_FALSE(result.has_value()) << c.kind;
      EXPECT_EQ(result.error().message, "unknown permission: " + c.kind);
      EXPECT_TRUE(os().calls().empty());
    }
  }
}

// A failure to start the opener reaches the caller with the platform's text unchanged.
TEST_F(Imp, open_settings_passes_the_start_failure_on) {
  os().open_failure = "Failed to execute child process \"gnome-control-center\" (No such file or directory)";
  auto result = open_settings("notifications");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, *os().open_failure);
}

}  // namespace
}  // namespace permissions::imp
