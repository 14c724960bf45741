// The Linux desktop's notification centre against a notification server that takes every call
// and never answers, on a private session bus: once the wait runs out the answer is "no
// answer", never the bus's own time-out error. The waits are shortened for the test.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "permissions/imp/imp.hpp"
#include "permissions/imp/linux/desktop_platform.hpp"

extern char** environ;

namespace permissions::imp::desktop {
namespace {

using namespace std::chrono_literals;

// How long every wait lasts in this test.
constexpr auto kWait = 1s;

// A process started with its standard output on a pipe; ended when this goes.
class Process {
 public:
  explicit Process(std::vector<std::string> args) {
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    out_ = out[0];
  }
  ~Process() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // The next line it writes, without the newline; what there is at its end.
  std::string read_line() {
    std::string line;
    char c = 0;
    while (::read(out_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }

 private:
  pid_t pid_ = 0;
  int out_ = -1;
};

// The desktop platform, taken for an installed copy, which alone has a notification centre.
class Installed final : public Platform {
 public:
  explicit Installed(std::shared_ptr<Platform> inner) : inner_(std::move(inner)) {}
  std::optional<std::string> main_bundle_identifier() override { return "zozer.varnu.app"; }
  NotificationCenter* notification_center_current() override { return inner_->notification_center_current(); }
  std::int64_t capture_device_authorization_status(std::string_view media_type) override {
    return inner_->capture_device_authorization_status(media_type);
  }
  void capture_device_request_access(std::string_view media_type, AccessHandler handler) override {
    inner_->capture_device_request_access(media_type, std::move(handler));
  }
  void notification_center_get_settings(NotificationCenter& center, SettingsHandler handler) override {
    inner_->notification_center_get_settings(center, std::move(handler));
  }
  void notification_center_request_authorization(NotificationCenter& center, std::uint64_t options,
                                                 AuthorizationHandler handler) override {
    inner_->notification_center_request_authorization(center, options, std::move(handler));
  }
  void notification_center_add_request(NotificationCenter& center, const NotificationRequest& request,
                                       AddRequestHandler handler) override {
    inner_->notification_center_add_request(center, request, std::move(handler));
  }
  shell::Result<void> run_open_command(std::string_view url) override { return inner_->run_open_command(url); }
  std::chrono::nanoseconds wait_limit(std::chrono::seconds limit) override { return inner_->wait_limit(limit); }

 private:
  std::shared_ptr<Platform> inner_;
};

// The silent server on the test's private session bus (see CMakeLists.txt), for the whole
// suite.
class SilentServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address == nullptr || *address == '\0') return;
    server_ = new Process({"/usr/bin/python3", SILENT_NOTIFICATION_SERVER});
    ready_ = server_->read_line() == "silent notification server ready";
  }
  static void TearDownTestSuite() { delete server_; }
  void SetUp() override {
    ASSERT_TRUE(ready_) << "the silent notification server did not start (is there a session bus?)";
    platform_ = make_platform("zozer.varnu.app", "varnu.zozer", kWait);
    install_platform(std::make_shared<Installed>(platform_));
  }
  void TearDown() override { install_platform(nullptr); }

  static inline Process* server_ = nullptr;
  static inline bool ready_ = false;
  std::shared_ptr<Platform> platform_;
};

// What became of a completion handler: called (with the error text, if any), or let go uncalled.
struct HandlerFate {
  std::promise<std::optional<std::string>> called;  // the error text; none for an answer
  std::promise<void> gone;
  bool was_called = false;
};

TEST_F(SilentServer, a_prompt_without_answer_lets_its_handler_go_once_the_wait_runs_out) {
  NotificationCenter* center = platform_->notification_center_current();
  ASSERT_NE(center, nullptr);
  auto fate = std::make_shared<HandlerFate>();
  auto gone = fate->gone.get_future();
  {
    // Owned by the handler alone: it goes when the platform lets the handler go.
    struct Witness {
      explicit Witness(std::shared_ptr<HandlerFate> fate) : fate(std::move(fate)) {}
      ~Witness() { fate->gone.set_value(); }
      std::shared_ptr<HandlerFate> fate;
    };
    auto witness = std::make_shared<Witness>(fate);
    const auto started = std::chrono::steady_clock::now();
    platform_->notification_center_request_authorization(
        *center, kNotificationOptions, [witness](bool, std::optional<NativeError> error) {
          witness->fate->was_called = true;
          witness->fate->called.set_value(error ? error->description : std::nullopt);
        });
    witness.reset();
    ASSERT_EQ(gone.wait_for(30s), std::future_status::ready) << "the handler was kept past the wait";
    EXPECT_GE(std::chrono::steady_clock::now() - started, kWait - 50ms);
  }
  EXPECT_FALSE(fate->was_called) << "a server that did not answer gave an answer: "
                                 << fate->called.get_future().get().value_or("(granted or refused)");
}

TEST_F(SilentServer, every_query_ends_with_its_fixed_result_once_the_wait_runs_out) {
  EXPECT_EQ(shell::block_on_future(notification_status("zozer.varnu.app")), kUnknown);
  auto requested = shell::block_on_future(request_notifications("zozer.varnu.app"));
  ASSERT_FALSE(requested);
  EXPECT_EQ(requested.error().message, "No answer from macOS.");
  auto shown = shell::block_on_future(show_notification("t", "b", std::string("tag")));
  ASSERT_TRUE(std::holds_alternative<shell::Result<void>>(shown));
  ASSERT_FALSE(std::get<shell::Result<void>>(shown));
  EXPECT_EQ(std::get<shell::Result<void>>(shown).error().message, "No answer from macOS.");
}

}  // namespace
}  // namespace permissions::imp::desktop
