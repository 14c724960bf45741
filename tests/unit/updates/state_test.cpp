// The update check, the two update commands and the schedule's cycle against a real HTTPS
// update server on 127.0.0.1 (test certificate authority, archives signed by minisign):
// what each path answers and what it leaves in PendingUpdate.
#include <gtest/gtest.h>

#include <thread>

#include "app/commands.hpp"
#include "shell/testing/engine.hpp"
#include "update_fixture.hpp"
#include "updates/commands.hpp"
#include "updates/find_update.hpp"
#include "updates/pending_update.hpp"
#include "updates/schedule.hpp"

namespace {

namespace fs = std::filesystem;
using update_test::Fixtures;
using update_test::server;

// The fixture's server() listens on this port. SetUp skips every UpdateState test when the build's
// update endpoint is any other URL.
constexpr std::string_view kTestEndpoint = "https://127.0.0.1:47802/latest.json";
// The exact answer install_update gives when the running program is not an installed copy.
constexpr const char* kDevelopmentBuild =
    "this program is a development build, not an installed copy: updates are installed only into an installed copy";

// Bundles a test app with a raw pointer to its PendingUpdate slot. The pointer is null when
// make_app(false) registered no slot, and then slot() and hold() must not be called.
struct UpdateApp {
  shell::testing::TestApp test;
  updates::PendingUpdate* pending = nullptr;

  // The version the slot holds, "" when empty.
  std::string slot() const {
    // When with_lock yields no value, the slot reads as "poisoned", so tests can compare every
    // outcome as one string.
    auto version = pending->with_lock([](std::optional<shell::Update>& value) { return value ? value->version : ""; });
    return version ? *version : "poisoned";
  }
  // Stores an update that has only its version set, so that afterwards the slot shows whether a
  // command replaced it, cleared it or left "earlier" in place.
  void hold(std::string version) {
    (void)pending->with_lock([&](std::optional<shell::Update>& value) {
      value.emplace();
      value->version = version;
    });
  }
  // Runs a command as the page in the "main" window would, with empty arguments.
  shell::Result<shell::Json> invoke(std::string_view command) {
    return shell::testing::invoke_command(test.app, "main", command, shell::Json::object());
  }
};

// Builds an app that dispatches the real commands. Its updater public key is the fixture's
// "release" key, so only archives signed with that key verify. A "main" window is opened because
// commands and events go to that label.
UpdateApp make_app(bool with_slot = true) {
  auto builder = shell::new_app_builder(nullptr);
  shell::set_command_handler(builder, app::dispatch_command);
  if (with_slot) shell::manage_state(builder, std::make_shared<updates::PendingUpdate>());
  shell::Context context = shell::testing::make_test_context();
  context.config.plugins["updater"] = shell::Json{{"pubkey", Fixtures::get().pubkey("release")}};
  UpdateApp made{shell::testing::build_test_app(std::move(builder), std::move(context))};
  // Null when with_slot was false, since no PendingUpdate was registered.
  made.pending = shell::try_get_state<updates::PendingUpdate>(made.test.app);
  shell::WindowOptions main;
  main.label = "main";
  EXPECT_TRUE(shell::new_webview_window(made.test.app, main));
  return made;
}

// The answer as the page sees it: its JSON (keys sorted by the test's reader), or the failure.
std::string text(const shell::Result<shell::Json>& answer) { return answer ? answer->dump() : answer.error().message; }
// Re-dumps expected JSON through the same library as text(), so key order cannot make equal
// answers compare unequal.
std::string sorted(std::string_view json) { return shell::Json::parse(json).dump(); }

// Publishes `version` with the archive signed by `key`; the manifest in the static form.
void publish(const std::string& version, std::optional<std::string> notes = "Fixes", const std::string& key = "release",
             const std::string& archive_name = "release.tar.gz") {
  // The program in the archive prints "v" plus the version, so each published release has distinct
  // content.
  auto archive = Fixtures::get().release_archive(archive_name, "v" + version);
  shell::Json manifest = {
      {"version", version},
      {"pub_date", "2026-12-16T12:00:00Z"},
      {"platforms",
       {{"linux-x86_64",
         {{"url", server().url(archive_name)}, {"signature", Fixtures::get().signature_of(archive, key, version)}}}}}};
  // With no notes, the check answers "notes":null, as the cases below expect.
  if (notes) manifest["notes"] = *notes;
  server().serve("latest.json", manifest.dump());
  server().serve_file(archive_name, archive);
}

// Runs as the program of an installed copy (of the test context's identifier), so that
// installations go as far as they go in the field; a development build is refused before any
// download.
void run_as_development_build() { shell::set_launch_executable_for_testing(shell::current_executable()); }

// SetUp runs before each test and is also called again by hand for each case of the table-driven
// tests. Every start therefore wipes the served files and points the launch executable back at the
// installed copy.
class UpdateState : public ::testing::Test {
 protected:
  void SetUp() override {
    if (updates::update_endpoint() != kTestEndpoint) {
      GTEST_SKIP() << "the build's update endpoint is not the test server " << kTestEndpoint;
    }
    // Removing everything under the root also removes status, hold and truncate markers and
    // requests.log, so each case starts from a server that answers 404 to every path.
    for (const auto& entry : fs::directory_iterator(server().root())) fs::remove_all(entry.path());
    // A desktop entry under the test context's identifier, beside the copy, alongside the
    // installed program.
    update_test::write_file(installed_.prefix / "share" / "applications" / "org.example.shelltest.desktop",
                            "[Desktop Entry]\n");
    // Makes the running program look like the copy's executable, so installations get as far as
    // they would in the field; TearDown undoes this.
    shell::set_launch_executable_for_testing(installed_.copy.executable);
  }
  void TearDown() override { run_as_development_build(); }

  update_test::Installed installed_;
};

TEST_F(UpdateState, check_for_update_answers_and_leaves_the_slot_as_the_check_decides) {
  struct Case {
    const char* what;
    std::function<void()> serve;
    std::string answer;
    std::string slot_after;  // "earlier": the handle held before is still there
  } cases[] = {
      {"no update (204)", [] { server().answer_status("latest.json", 204); }, "null", ""},
      {"a newer release", [] { publish("1.1.0"); }, R"({"version":"1.1.0","currentVersion":"1.0.3","notes":"Fixes"})",
       "1.1.0"},
      {"a newer release without notes", [] { publish("1.0.4-rc.1", std::nullopt); },
       R"({"version":"1.0.4-rc.1","currentVersion":"1.0.3","notes":null})", "1.0.4-rc.1"},
      {"the flat form",
       [] {
         // The flat form puts url and signature at the top level instead of under platforms, and
         // the check still accepts it.
         server().serve("latest.json", R"({"version":"2.0.0","url":"https://127.0.0.1:47802/a","signature":"c2ln"})");
       },
       R"({"version":"2.0.0","currentVersion":"1.0.3","notes":null})", "2.0.0"},
      {"the same version", [] { publish("1.0.3"); }, "null", ""},
      {"an older version", [] { publish("1.0.2"); }, "null", ""},
      {"an older version without this platform",
       [] { server().serve("latest.json", R"({"version":"0.9.0","platforms":{}})"); }, "null", ""},
      {"a newer release without this platform",
       [] {
         // The release is newer but only offers another platform, which is an error rather than
         // "no update", so the held slot is kept.
         server().serve("latest.json",
                        R"({"version":"1.1.0","platforms":{"darwin-x86_64":{"url":"u","signature":"s"}}})");
       },
       "the release manifest has no download for the platform linux-x86_64", "earlier"},
      {"a manifest that is not JSON", [] { server().serve("latest.json", "<html>oops</html>"); },
       "the release manifest is not valid JSON", "earlier"},
      {"404 on the manifest", [] {}, "Could not fetch a valid release JSON from the remote", "earlier"},
      {"500 with a manifest body",
       [] {
         // The manifest exists on disk, but the 500 status overrides it, so its body must not be
         // used.
         publish("1.1.0");
         server().answer_status("latest.json", 500);
       },
       "Could not fetch a valid release JSON from the remote", "earlier"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one test, so each one resets the server and the launch executable by hand.
    SetUp();
    c.serve();
    UpdateApp app = make_app();
    // Seeds the slot so that slot_after can tell a cleared slot ("") from one the check left alone
    // ("earlier").
    app.hold("earlier");
    // JSON answers are compared after sorting their keys. Failures are compared as plain message
    // text.
    bool value = c.answer == "null" || c.answer.starts_with("{");
    EXPECT_EQ(text(app.invoke("check_for_update")), value ? sorted(c.answer) : c.answer);
    EXPECT_EQ(app.slot(), c.slot_after);
    // A check answers only through its return value and sends no event to any window.
    EXPECT_TRUE(app.test.events->empty());  // the answer is the only result
  }
}

// Calls check_for_update directly, so the dump shows the answer's own key order of version,
// currentVersion, notes, unsorted. It also inspects the single request the server logged.
TEST_F(UpdateState, the_answer_keeps_its_keys_in_order_and_the_request_asks_for_json) {
  publish("1.1.0", std::nullopt);
  UpdateApp app = make_app();
  auto answer = shell::block_on_future(updates::check_for_update(app.test.app));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->dump(), R"({"version":"1.1.0","currentVersion":"1.0.3","notes":null})");
  auto requests = server().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["path"], "/latest.json");
  EXPECT_EQ(requests[0]["accept"], "application/json");
  // The user agent is the program's package name and version.
  const auto& package = shell::app_context(app.test.app).package_info;
  EXPECT_EQ(requests[0]["userAgent"], std::string(package.package_name) + "/1.0.3");
}

TEST_F(UpdateState, a_poisoned_slot_fails_every_check_and_install_and_stays_as_it_was) {
  // A published release exists, so any refusal below comes from the poisoned slot and not from the
  // server.
  publish("1.1.0");
  UpdateApp app = make_app();
  app.pending->poison();
  EXPECT_EQ(text(app.invoke("check_for_update")), "poisoned lock: another task failed inside");
  EXPECT_EQ(text(app.invoke("install_update")), "poisoned lock: another task failed inside");
  EXPECT_TRUE(app.pending->is_poisoned());
  // install_update refuses before it checks or downloads anything.
  EXPECT_EQ(server().request_paths(), std::vector<std::string>{"/latest.json"});
}

// With no slot registered, find_update still returns the release; there is simply nowhere to keep
// it.
TEST_F(UpdateState, without_a_registered_slot_the_check_still_answers_and_keeps_nothing) {
  publish("1.1.0", std::nullopt);
  UpdateApp app = make_app(false);
  auto found = shell::block_on_future(updates::find_update(app.test.app));
  ASSERT_TRUE(found && *found);
  EXPECT_EQ(updates::update_info_to_json(**found).dump(),
            R"({"version":"1.1.0","currentVersion":"1.0.3","notes":null})");
}

// Three find_update tasks wait on a held manifest. The server must log only one request, all three
// must get the same answer, and the slot must end up holding the found release instead of
// "earlier".
TEST_F(UpdateState, overlapping_checks_share_one_request_and_its_outcome_which_the_slot_keeps) {
  publish("1.1.0");
  UpdateApp app = make_app();
  app.hold("earlier");
  server().hold("latest.json");
  // The start-up check, check_for_update and install_update's own check, all at once.
  std::vector<shell::Task<shell::Result<std::optional<updates::UpdateInfo>>>> checks;
  // The tasks are created before any of them is awaited, so they overlap while the request is
  // held.
  for (int i = 0; i < 3; ++i) checks.push_back(updates::find_update(app.test.app));
  std::vector<std::string> answers(checks.size());
  std::vector<std::thread> waiting;
  // Each task is awaited on its own thread, so all three are pending together while the server
  // holds the answer.
  for (std::size_t i = 0; i < checks.size(); ++i) {
    waiting.emplace_back([&, i] {
      auto found = shell::block_on_future(std::move(checks[i]));
      answers[i] = found ? updates::update_info_to_json(*found).dump() : found.error().message;
    });
  }
  bool arrived = false;
  // Polls for at most 6000 × 10 ms = 60 s until the first request is logged, so the hold is
  // released only after the shared request is in flight.
  for (int i = 0; i < 6000 && !(arrived = !server().requests().empty()); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(arrived) << "the check's request did not arrive";
  server().unhold("latest.json");
  // Joining before the checks below ensures every answers entry has been written.
  for (std::thread& thread : waiting) thread.join();
  EXPECT_EQ(answers, std::vector<std::string>(3, R"({"version":"1.1.0","currentVersion":"1.0.3","notes":"Fixes"})"));
  EXPECT_EQ(server().request_paths(), std::vector<std::string>{"/latest.json"});
  EXPECT_EQ(app.slot(), "1.1.0");
}

// Every failure of install_update must leave the slot empty, whether a check had filled it or not.
// requests lists exactly which paths install_update itself fetched.
TEST_F(UpdateState, install_update_answers_each_failure_and_leaves_the_slot_empty) {
  struct Case {
    const char* what;
    bool pending;                // a check has stored the release before
    std::function<void()> then;  // what the server does afterwards
    std::string answer;
    std::vector<std::string> requests;  // made by install_update
  } cases[] = {
      {"pending, archive 404",
       true,
       [] { server().reset("release.tar.gz"); },
       "Download request failed with status: 404 Not Found",
       {"/release.tar.gz"}},
      {"pending, archive 503",
       true,
       [] { server().answer_status("release.tar.gz", 503); },
       "Download request failed with status: 503 Service Unavailable",
       {"/release.tar.gz"}},
      {"pending, tampered archive",
       true,
       [] { server().serve("release.tar.gz", update_test::read_file(server().root() / "release.tar.gz") + "x"); },
       "the update signature does not match the downloaded archive",
       {"/release.tar.gz"}},
      {"empty slot, the release found is signed by another key",
       false,
       [] { publish("1.1.0", "Fixes", "other"); },
       "the update signature was made with another key than the update public key",
       {"/latest.json", "/release.tar.gz"}},
      {"pending, a newer release published since: the pending one is installed",
       true,
       [] {
         // A newer release is published under another archive name, and the pending archive is
         // removed. install_update still fetches only /release.tar.gz, which shows it installs the
         // pending release without checking again.
         publish("9.0.0", "Later", "release", "later.tar.gz");
         server().reset("release.tar.gz");
       },
       "Download request failed with status: 404 Not Found",
       {"/release.tar.gz"}},
      {"empty slot, the check fails",
       false,
       [] { server().reset("latest.json"); },
       "Could not fetch a valid release JSON from the remote",
       {"/latest.json"}},
      {"empty slot, no newer release",
       false,
       [] { server().answer_status("latest.json", 204); },
       "varnu.zozer is up to date",
       {"/latest.json"}},
      {"empty slot, the check finds a release: refused by a development build before downloading",
       false,
       [] {
         publish("1.1.0");
         // Switching to a development build after publishing lets the check succeed, so the
         // refusal comes after /latest.json and before any download.
         run_as_development_build();
       },
       kDevelopmentBuild,
       {"/latest.json"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    // Every case starts from release 1.1.0 being published; then() changes the server afterwards.
    publish("1.1.0");
    UpdateApp app = make_app();
    if (c.pending) {
      // For pending cases, a check first stores 1.1.0 in the slot.
      ASSERT_EQ(text(app.invoke("check_for_update")),
                sorted(R"({"version":"1.1.0","currentVersion":"1.0.3","notes":"Fixes"})"));
    }
    c.then();
    // Drops the check's request, so that only install_update's requests are compared.
    server().clear_requests();
    EXPECT_EQ(text(app.invoke("install_update")), c.answer);
    EXPECT_EQ(server().request_paths(), c.requests);
    EXPECT_EQ(app.slot(), "");
  }
}

// The server cuts the archive short, and the failure carries the transfer library's own message,
// of which only the start is fixed.
TEST_F(UpdateState, a_truncated_download_fails_with_the_transfer_error) {
  publish("1.1.0");
  server().truncate("release.tar.gz");
  UpdateApp app = make_app();
  auto answer = app.invoke("install_update");
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().message.starts_with("transfer closed with ")) << answer.error().message;
  EXPECT_EQ(app.slot(), "");
}

// The first failed install empties the slot, so the second one has nothing pending. It checks the
// manifest again before downloading, which gives the three paths in order.
TEST_F(UpdateState, a_second_install_after_a_failed_one_checks_again_before_downloading) {
  publish("1.1.0");
  server().answer_status("release.tar.gz", 404);
  UpdateApp app = make_app();
  ASSERT_TRUE(app.invoke("check_for_update"));
  server().clear_requests();
  EXPECT_EQ(text(app.invoke("install_update")), "Download request failed with status: 404 Not Found");
  EXPECT_EQ(text(app.invoke("install_update")), "Download request failed with status: 404 Not Found");
  EXPECT_EQ(server().request_paths(), (std::vector<std::string>{"/release.tar.gz", "/latest.json", "/release.tar.gz"}));
  auto requests = server().requests();
  // The archive download asks for application/octet-stream, where the manifest request asked for
  // JSON.
  EXPECT_EQ(requests[0]["accept"], "application/octet-stream");
}

// One scheduled cycle either sends a single "desktop-update:available" event to "main" and keeps
// the release in the slot, or stays silent when there is nothing newer, or writes exactly one line
// to stderr when the check fails.
TEST_F(UpdateState, a_cycle_announces_a_release_to_the_main_window_or_writes_one_line) {
  struct Case {
    const char* what;
    std::function<void()> serve;
    bool event;
    std::string stderr_text;
  } cases[] = {
      {"a newer release", [] { publish("1.1.0"); }, true, ""},
      {"no newer release", [] { server().answer_status("latest.json", 204); }, false, ""},
      {"a failed check", [] {}, false,
       "Checking for an update failed: Could not fetch a valid release JSON from the remote\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    c.serve();
    UpdateApp app = make_app();
    ::testing::internal::CaptureStderr();
    updates::run_check_cycle(app.test.app);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.stderr_text);
    ASSERT_EQ(app.test.events->size(), c.event ? 1u : 0u);
    if (c.event) {
      const auto& sent = app.test.events->front();
      EXPECT_EQ(sent.event, "desktop-update:available");
      EXPECT_EQ(sent.label, "main");
      EXPECT_EQ(sent.payload.dump(), R"({"version":"1.1.0","currentVersion":"1.0.3","notes":"Fixes"})");
      EXPECT_EQ(app.slot(), "1.1.0");
    }
  }
}

}  // namespace
