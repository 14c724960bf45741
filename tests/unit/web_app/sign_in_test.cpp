// Sign-in addresses: which are opened (and how), which are refused and with what text, and
// the desktop opener that runs for the accepted ones.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app_config/config.hpp"
#include "shell/opener.hpp"
#include "shell/testing/engine.hpp"
#include "web_app/main_window.hpp"
#include "web_app/sign_in.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kRefused = "Not a varnu.zozer sign-in address";

struct AddressCase {
  std::string address;
  std::string opened;  // the address handed to the browser, or the failure text
  bool accepted;
};

TEST(SignInAddress, accepts_the_two_forms_and_opens_the_normalised_address) {
  const AddressCase cases[] = {
      // Form 1: anything on the platform sign-in origin.
      {"https://accounts.varnu.example", "https://accounts.varnu.example/", true},
      {"https://accounts.varnu.example/oauth/start?provider=g&x=1#f",
       "https://accounts.varnu.example/oauth/start?provider=g&x=1#f", true},
      {"https://ACCOUNTS.Varnu.example:443/a/../b", "https://accounts.varnu.example/b", true},
      {"https://user:pw@accounts.varnu.example/x", "https://user:pw@accounts.varnu.example/x", true},
      {"  https://accounts.varnu.example/x y  ", "https://accounts.varnu.example/x%20y", true},
      // The URL standard gives a blob URL the origin of the URL it wraps.
      {"blob:https://accounts.varnu.example/uuid", "blob:https://accounts.varnu.example/uuid", true},
      // Form 2: the web app's origin with exactly "/desktop-login".
      {"https://app.varnu.example/desktop-login?token=1#top", "https://app.varnu.example/desktop-login?token=1#top",
       true},
      {"https://APP.varnu.example:443/desktop-login", "https://app.varnu.example/desktop-login", true},
      {"https://me@app.varnu.example/desktop-login", "https://me@app.varnu.example/desktop-login", true},
      {"https://app.varnu.example/x/../desktop-login", "https://app.varnu.example/desktop-login", true},
      // Refused: another path, scheme, port or host.
      {"https://app.varnu.example/desktop-login/", kRefused, false},
      {"https://app.varnu.example/Desktop-Login", kRefused, false},
      {"https://app.varnu.example/", kRefused, false},
      {"https://app.varnu.example/other?next=/desktop-login", kRefused, false},
      {"http://app.varnu.example/desktop-login", kRefused, false},
      {"https://app.varnu.example:8443/desktop-login", kRefused, false},
      {"http://accounts.varnu.example/", kRefused, false},
      {"https://accounts.varnu.example:444/", kRefused, false},
      {"https://evil.example/?https://accounts.varnu.example", kRefused, false},
      {"https://accounts.varnu.example.evil.example/", kRefused, false},
      {"https://evil.example@x/desktop-login", kRefused, false},
      {"javascript:alert(1)", kRefused, false},
      {"ririvurezi://auth/callback", kRefused, false},
      // The parser's own texts.
      {"/desktop-login", "relative URL without a base", false},
      {"", "relative URL without a base", false},
      {"https://", "empty host", false},
      {"https://accounts.varnu.example:99999/", "invalid port number", false},
      {"https://a b/", "invalid domain character", false},
      {"https://[::1/", "invalid IPv6 address", false},
      {"https://1.2.3.999/", "invalid IPv4 address", false},
      {"https://\xE2\x80\x8D.example/", "invalid international domain name", false},
  };
  auto web_app = url::Url::parse("https://app.varnu.example/");
  ASSERT_TRUE(web_app);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    auto result = web_app::sign_in_address(c.address, "https://accounts.varnu.example", *web_app);
    if (c.accepted) {
      ASSERT_TRUE(result) << result.error().message;
      EXPECT_EQ(*result, c.opened);
    } else {
      ASSERT_FALSE(result) << *result;
      EXPECT_EQ(result.error().message, c.opened);
    }
  }
}

// A folder on PATH whose `xdg-open` writes its arguments to a file, waits until the test opens
// its gate if asked to, and ends with a chosen status: the desktop opener as the client runs
// it, without a real browser. The openers run under an application over the in-memory engine,
// whose main loop the test runs.
class FakeOpener : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("opener-" + std::to_string(::getpid()));
    fs::create_directories(folder_);
    log_ = folder_ / "opened.log";
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (folder_.string() + ":/usr/bin:/bin").c_str(), 1);
    exits_with(0);
    test_ = shell::testing::build_test_app();
  }
  void TearDown() override {
    open_gate();
    test_ = {};  // waits for the openers still running
    ::setenv("PATH", old_path_.c_str(), 1);
    fs::remove_all(folder_);
  }
  void exits_with(int status, bool gated = false) {
    fs::path script = folder_ / "xdg-open";
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << log_.string() << "'; done\n"
                          << (gated ? "while [ ! -e '" + (folder_ / "gate").string() + "' ]; do sleep 0.02; done\n"
                                    : "")
                          << "exit " << status << "\n";
    fs::permissions(script, fs::perms::owner_all);
  }
  void open_gate() { std::ofstream(folder_ / "gate") << ""; }
  std::string opened() const {
    std::ifstream in(log_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // The outcome of one opener, filled in on the main loop.
  using Outcome = std::shared_ptr<std::optional<shell::Result<void>>>;
  Outcome open(const std::function<void(std::function<void(shell::Result<void>)>)>& start) {
    auto outcome = std::make_shared<std::optional<shell::Result<void>>>();
    start([outcome](shell::Result<void> result) { *outcome = std::move(result); });
    return outcome;
  }
  Outcome sign_in(const std::string& address) {
    return open([&](auto done) { web_app::open_sign_in(test_.app, address, std::move(done)); });
  }
  Outcome browse(const std::string& address) {
    return open([&](auto done) { shell::open_url_in_browser(test_.app, address, std::move(done)); });
  }
  // Runs the main loop until the opener has finished.
  shell::Result<void> finished(const Outcome& outcome) {
    for (int i = 0; i < 10'000 && !*outcome; ++i) {
      test_.engine->drain();
      std::this_thread::sleep_for(1ms);
    }
    if (!*outcome) return shell::fail("(no answer)");
    return **outcome;
  }

  fs::path folder_;
  fs::path log_;
  std::string old_path_;
  shell::testing::TestApp test_;
};

TEST_F(FakeOpener, an_accepted_address_is_handed_to_the_opener_as_one_argument) {
  std::string origin(app_config::kSignInOrigin);
  std::string address = origin + "/start?next=a b;$(touch x)&y='1'";
  auto result = finished(sign_in(address));
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(opened(), origin + "/start?next=a%20b;$(touch%20x)&y=%271%27\n");
  EXPECT_FALSE(fs::exists("x"));
}

TEST_F(FakeOpener, a_refused_address_runs_nothing) {
  auto outcome = sign_in("https://evil.example/");
  ASSERT_TRUE(*outcome) << "a refusal is answered at once";
  ASSERT_FALSE(**outcome);
  EXPECT_EQ((*outcome)->error().message, kRefused);
  EXPECT_EQ(opened(), "");
}

TEST_F(FakeOpener, the_openers_failure_is_the_answer) {
  exits_with(4);
  auto result = finished(browse("https://example.com/"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Launcher xdg-open failed with exit status: 4");

  auto web_app_login = web_app::app_url();
  web_app_login.set_pathname("/desktop-login");
  result = finished(sign_in(web_app_login.href()));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Launcher xdg-open failed with exit status: 4");

  std::ofstream(folder_ / "xdg-open") << "#!/bin/sh\nkill -TERM $$\n";
  result = finished(browse("https://example.com/"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Launcher xdg-open failed with signal: 15");

  fs::remove(folder_ / "xdg-open");
  ::setenv("PATH", folder_.c_str(), 1);
  auto missing = browse("https://example.com/");
  ASSERT_TRUE(*missing) << "an opener that cannot start is answered at once";
  ASSERT_FALSE(**missing);
  EXPECT_EQ((*missing)->error().message, "No such file or directory");
}

// The loop runs while openers do; at most kMaxOpeners run at once, and one more is refused at
// once without being started.
TEST_F(FakeOpener, openers_run_beside_the_loop_and_are_bounded) {
  exits_with(0, true);
  std::vector<Outcome> running;
  for (std::size_t i = 0; i < shell::kMaxOpeners; ++i)
    running.push_back(browse("https://example.com/" + std::to_string(i)));
  bool ran = false;
  test_.engine->post([&] { ran = true; });
  test_.engine->drain();
  EXPECT_TRUE(ran) << "the main loop is held while openers run";

  auto refused = browse("https://example.com/one-more");
  ASSERT_TRUE(*refused) << "the refusal is answered at once";
  ASSERT_FALSE(**refused);
  EXPECT_EQ((*refused)->error().message, "the opener was refused: 8 openers are already running");
  for (const Outcome& outcome : running) EXPECT_FALSE(*outcome) << "answered before its opener ended";

  open_gate();
  for (const Outcome& outcome : running) EXPECT_TRUE(finished(outcome));
  EXPECT_EQ(opened().find("one-more"), std::string::npos) << "the refused opener was started";
  EXPECT_TRUE(finished(browse("https://example.com/again"))) << "openers are taken again once they end";
}

}  // namespace
