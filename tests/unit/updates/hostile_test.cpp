// What the updater answers when its update server is hostile or broken, over the HTTPS update
// server on 127.0.0.1: one row per threat, each with its failure text, the installed folder
// left as it was, and the process's memory bounded whatever the server sends.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "app/commands.hpp"
#include "permissions/imp/imp.hpp"
#include "permissions/imp/testing/test_platform.hpp"
#include "shell/testing/engine.hpp"
#include "shell/updater_testing.hpp"
#include "update_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using update_test::Fixtures;
using update_test::server;
using update_test::test_updater;

constexpr std::uint64_t kMiB = 1024 * 1024;
// Far more than any ceiling: a server that sends this much sends without end.
constexpr std::uint64_t kEndless = 400 * kMiB;
// What the process may grow by while a hostile answer arrives: well below the archive ceiling
// and the endless bodies, so holding either in memory shows.
constexpr std::uint64_t kMemoryBound = 48 * kMiB;

// Publishes a manifest announcing `announced` whose archive is signed as `signed_version` for
// `platform`, at `archive_url` (the server's own address by default).
void publish(const std::string& announced, const std::string& signed_version = "",
             const std::string& platform = "linux-x86_64", const std::string& archive_url = "") {
  std::string version = signed_version.empty() ? announced : signed_version;
  auto archive = Fixtures::get().release_archive("release.tar.gz", "v" + version);
  shell::Json manifest = {{"version", announced},
                          {"platforms",
                           {{"linux-x86_64",
                             {{"url", archive_url.empty() ? server().url("release.tar.gz") : archive_url},
                              {"signature", Fixtures::get().signature_of(archive, "release", version, platform)}}}}}};
  server().serve("latest.json", manifest.dump());
  server().serve_file("release.tar.gz", archive);
}

// The check's answer as text: the failure, "none" or "update VERSION".
std::string check_text(const shell::Result<std::optional<shell::Update>>& checked) {
  if (!checked) return checked.error().message;
  return *checked ? "update " + (*checked)->version : "none";
}

class Hostile : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& entry : fs::directory_iterator(server().root())) fs::remove_all(entry.path());
  }
};

TEST_F(Hostile, each_threat_is_refused_with_its_text_the_folder_untouched_and_memory_bounded) {
  enum class Step { check, install };
  const std::string ca = (Fixtures::get().dir / "tls" / "ca.pem").string();
  const std::string other_ca = (Fixtures::get().dir / "tls-other" / "ca.pem").string();
  struct Case {
    const char* what;
    std::function<void()> serve;
    Step step;  // the check fails, or the check passes and the installation fails
    std::string answer;
    bool prefix = false;  // `answer` begins the failure text
  } cases[] = {
      {"a certificate from an authority the client does not trust",
       [&] {
         publish("1.1.0");
         ::setenv("CURL_CA_BUNDLE", other_ca.c_str(), 1);
       },
       Step::check, "SSL certificate problem", true},
      {"an archive address that is not https",
       [] { publish("1.1.0", "", "linux-x86_64", "http://127.0.0.1:47802/release.tar.gz"); }, Step::check,
       "the release manifest's download address for linux-x86_64 is not https: "
       "http://127.0.0.1:47802/release.tar.gz"},
      {"an answer redirecting to http",
       [] {
         publish("1.1.0");
         server().redirect("latest.json", "http://127.0.0.1:47802/latest.json");
       },
       Step::check, "the update server redirected the request to an address that is not https"},
      {"an archive answer redirecting to http",
       [] {
         publish("1.1.0");
         server().redirect("release.tar.gz", "http://127.0.0.1:47802/release.tar.gz");
       },
       Step::install, "the update server redirected the request to an address that is not https"},
      {"a newer version announced for an older signed release (downgrade)", [] { publish("9.9.9", "1.0.1"); },
       Step::install, "the update archive is signed as version 1.0.1, not as the announced version 9.9.9"},
      {"a release signed for another platform", [] { publish("1.1.0", "1.1.0", "linux-aarch64"); }, Step::install,
       "the update archive is signed for the platform linux-aarch64, not for linux-x86_64"},
      {"a signature that does not name the release",
       [] {
         publish("1.1.0");
         auto archive = server().root() / "release.tar.gz";
         shell::Json manifest = shell::Json::parse(update_test::read_file(server().root() / "latest.json"));
         manifest["platforms"]["linux-x86_64"]["signature"] =
             Fixtures::get().signature_with_comment(archive, "release", "timestamp:1765886400\tfile:release.tar.gz");
         server().serve("latest.json", manifest.dump());
       },
       Step::install, "the trusted comment of the update signature does not name the release's version and platform"},
      {"an endless manifest", [] { server().endless("latest.json", kEndless); }, Step::check,
       "the release manifest is larger than 1 MiB"},
      {"a gzip bomb for a manifest", [] { server().bomb("latest.json", kEndless); }, Step::check,
       "the release manifest is larger than 1 MiB"},
      {"an endless archive",
       [] {
         publish("1.1.0");
         server().endless("release.tar.gz", kEndless);
       },
       Step::install, "the update archive is larger than 256 MiB"},
      {"an archive announcing more than the ceiling",
       [] {
         publish("1.1.0");
         server().endless("release.tar.gz", kEndless, true);
       },
       Step::install, "the update archive is larger than 256 MiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    update_test::Installed installed;
    c.serve();
    ASSERT_TRUE(update_test::reset_peak_rss()) << "the peak memory of the process cannot be reset";
    std::uint64_t before = update_test::peak_rss();

    std::string answer;
    auto checked = shell::block_on_future(shell::updater_check(test_updater()));
    if (c.step == Step::check || !checked || !*checked) {
      answer = check_text(checked);
    } else {
      auto done = shell::updater::download_and_install(**checked, installed.copy, {}, {});
      answer = done ? "installed" : done.error().message;
    }
    ::setenv("CURL_CA_BUNDLE", ca.c_str(), 1);

    if (c.prefix) {
      EXPECT_TRUE(answer.starts_with(c.answer)) << answer;
    } else {
      EXPECT_EQ(answer, c.answer);
    }
    // The peak may read lower than `before` when memory was handed back meanwhile.
    std::uint64_t peak = update_test::peak_rss();
    EXPECT_LT(peak > before ? peak - before : 0, kMemoryBound);
    EXPECT_EQ(installed.program(), "#!/bin/sh\necho old\n");
    EXPECT_TRUE(installed.leftovers().empty());
  }
}

TEST_F(Hostile, the_same_release_honestly_served_installs) {
  update_test::Installed installed;
  publish("1.1.0");
  auto checked = shell::block_on_future(shell::updater_check(test_updater()));
  ASSERT_EQ(check_text(checked), "update 1.1.0");
  auto done = shell::updater::download_and_install(**checked, installed.copy, {}, {});
  EXPECT_TRUE(done) << done.error().message;
  EXPECT_EQ(installed.program(), "#!/bin/sh\necho v1.1.0\n");
  EXPECT_TRUE(installed.leftovers().empty());
}

TEST_F(Hostile, a_trickling_server_meets_the_deadlines_handed_to_the_updater) {
  using namespace std::chrono_literals;
  update_test::Installed installed;
  publish("1.1.0");
  shell::Updater updater = test_updater();
  updater.check_deadline = 1s;
  updater.download_deadline = 1500ms;
  auto checked = shell::block_on_future(shell::updater_check(updater));
  ASSERT_EQ(check_text(checked), "update 1.1.0");
  EXPECT_EQ((*checked)->download_deadline, 1500ms);

  // A byte every fifth of a second: each body would take minutes.
  server().trickle("latest.json", 0.2);
  server().trickle("release.tar.gz", 0.2);
  EXPECT_EQ(check_text(shell::block_on_future(shell::updater_check(updater))),
            "the release manifest did not arrive within 1 second");
  auto done = shell::updater::download_and_install(**checked, installed.copy, {}, {});
  EXPECT_EQ(done ? "installed" : done.error().message, "the update archive did not arrive within 1500 milliseconds");
  EXPECT_EQ(installed.program(), "#!/bin/sh\necho old\n");
  EXPECT_TRUE(installed.leftovers().empty());
}

// Waits until the server has seen `count` requests; false when they do not come.
bool requests_arrive(std::size_t count) {
  for (int i = 0; i < 6000; ++i) {
    if (server().requests().size() >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST_F(Hostile, permission_status_answers_while_update_work_hangs) {
  struct Platform {
    Platform() { permissions::imp::install_platform(std::make_shared<permissions::imp::testing::TestPlatform>()); }
    ~Platform() { permissions::imp::install_platform(nullptr); }
  } platform;
  auto builder = shell::new_app_builder(nullptr);
  shell::set_command_handler(builder, app::dispatch_command);
  auto test = shell::testing::build_test_app(std::move(builder));
  shell::WindowOptions main;
  main.label = "main";
  ASSERT_TRUE(shell::new_webview_window(test.app, main));

  // An installation whose archive never comes, and checks whose manifest never comes.
  publish("1.1.0");
  server().hold("latest.json");
  server().hold("release.tar.gz");
  shell::Updater updater = test_updater();
  update_test::Installed installed;
  shell::Update update{.version = "1.1.0",
                       .current_version = "1.0.3",
                       .notes = std::nullopt,
                       .date = std::nullopt,
                       .target = "linux-x86_64",
                       .download_url = server().url("release.tar.gz"),
                       .signature = "",
                       .pubkey = updater.pubkey,
                       .identifier = updater.identifier,
                       .user_agent = updater.user_agent,
                       .installed = installed.copy};
  std::vector<std::thread> hung;
  hung.emplace_back([&] { (void)shell::block_on_future(shell::updater_download_and_install(update, {}, {})); });
  for (int i = 0; i < 9; ++i) {
    hung.emplace_back([&] { (void)shell::block_on_future(shell::updater_check(updater)); });
  }
  EXPECT_TRUE(requests_arrive(1));

  // Should permission_status wait for the update work, the hung requests are let go after a
  // while so that the test ends; the answer must come before that.
  std::mutex mutex;
  std::condition_variable answered;
  bool done = false;
  std::atomic<bool> let_go{false};
  std::thread watchdog([&] {
    std::unique_lock lock(mutex);
    if (!answered.wait_for(lock, std::chrono::seconds(30), [&] { return done; })) let_go = true;
    server().unhold("latest.json");
    server().unhold("release.tar.gz");
  });
  auto status = shell::testing::invoke_command(test.app, "main", "permission_status", shell::Json::object());
  EXPECT_FALSE(let_go) << "permission_status waited for the update work";
  // Update work takes one thread at a time: the check waits behind the installation, or the
  // other way round.
  EXPECT_EQ(server().requests().size(), 1u);
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  answered.notify_all();
  watchdog.join();
  for (std::thread& thread : hung) thread.join();
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(status->dump(), R"({"microphone":"granted","notifications":"granted"})");
}

}  // namespace
