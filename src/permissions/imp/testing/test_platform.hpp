// A scriptable platform for unit tests: each completion is answered now, from another thread,
// late (after the waiting function has given up), never, or not at all (the handler let go),
// with the value or error the test sets. Every call is recorded.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "permissions/imp/platform.hpp"

namespace permissions::imp::testing {

enum class Timing {
  Now,          // before the platform call returns, on the calling thread
  OtherThread,  // at once, from a thread of the platform's
  Late,         // from another thread, once the wait it belongs to has run out
  Never,        // the handler is kept and never called
  Released,     // the handler is let go without being called
};

template <class T>
struct Scripted {
  Timing timing = Timing::Now;
  T value{};
};

struct AuthorizationAnswer {
  bool granted = false;
  std::optional<NativeError> error;
};

class TestPlatform final : public Platform {
 public:
  // Every wait lasts `wait` instead of its limit; the limits asked for are recorded.
  explicit TestPlatform(std::chrono::milliseconds wait = std::chrono::milliseconds(200)) : wait_(wait) {}
  ~TestPlatform() override;

  std::optional<std::string> bundle_identifier = "zozer.varnu.app";
  bool has_center = true;
  std::int64_t capture_status = 3;
  Scripted<bool> access{Timing::Now, true};
  Scripted<std::int64_t> settings{Timing::Now, 2};
  Scripted<AuthorizationAnswer> authorization{Timing::Now, {true, std::nullopt}};
  Scripted<std::optional<NativeError>> add_request{Timing::Now, std::nullopt};
  std::optional<std::string> open_failure;  // run_open_command fails with this text
  // Every call but run_open_command throws this text, as a broken native call would.
  std::optional<std::string> crash;

  // "get_settings", "request_access soun", "request_authorization 7", "add_request <identifier>",
  // "open <url>", "bundle", "center", "capture_status soun", in call order.
  std::vector<std::string> calls() const;
  std::vector<NotificationRequest> requests() const;
  // The limits the functions waited for, in seconds, in call order.
  std::vector<std::int64_t> limits() const;
  // Late answers that were delivered (after their waits ended).
  int late_answers() const { return late_answers_.load(); }
  // Waits for every thread the platform started (late and other-thread answers).
  void join();

  std::optional<std::string> main_bundle_identifier() override;
  NotificationCenter* notification_center_current() override;
  std::int64_t capture_device_authorization_status(std::string_view media_type) override;
  void capture_device_request_access(std::string_view media_type, AccessHandler handler) override;
  void notification_center_get_settings(NotificationCenter& center, SettingsHandler handler) override;
  void notification_center_request_authorization(NotificationCenter& center, std::uint64_t options,
                                                 AuthorizationHandler handler) override;
  void notification_center_add_request(NotificationCenter& center, const NotificationRequest& request,
                                       AddRequestHandler handler) override;
  shell::Result<void> run_open_command(std::string_view url) override;
  std::chrono::nanoseconds wait_limit(std::chrono::seconds limit) override;

 private:
  template <class Handler, class Call>
  void answer(Timing timing, Handler handler, Call call);
  void record(std::string call);

  class Center final : public NotificationCenter {};

  std::chrono::milliseconds wait_;
  Center center_;
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<NotificationRequest> requests_;
  std::vector<std::int64_t> limits_;
  std::vector<std::thread> threads_;
  std::vector<std::shared_ptr<void>> kept_;  // handlers that are never called
  std::atomic<int> late_answers_{0};
};

}  // namespace permissions::imp::testing
