/*
 * Records each platform call by name, then answers its completion handler as the scripted timing
 * says: at once, on a thread of its own, late, never, or by dropping it. Every call but wait_limit
 * goes through record, which may throw the scripted crash before any answer is arranged. The
 * threads and held handlers are kept so that join and the destructor can collect them. Calls,
 * requests and limits are appended under one mutex and read back as copies.
 */
#include "permissions/imp/testing/test_platform.hpp"

#include <stdexcept>

namespace permissions::imp::testing {

// Answering threads capture `this`, so they are joined before the platform goes away.
TestPlatform::~TestPlatform() { join(); }

void TestPlatform::join() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    // The threads are joined after the lock is released, so a running answer that takes mutex_
    // cannot block the join; threads started after the swap are left for a later join.
    threads.swap(threads_);
  }
  for (auto& thread : threads) thread.join();
}

void TestPlatform::record(std::string call) {
  {
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
  }
  // The call is recorded before the throw, so a crashed call still shows in calls(); "open " calls
  // never throw, and run_open_command fails through open_failure instead.
  if (crash && !call.starts_with("open ")) throw std::runtime_error(*crash);
}

std::vector<std::string> TestPlatform::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<NotificationRequest> TestPlatform::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<std::int64_t> TestPlatform::limits() const {
  std::lock_guard lock(mutex_);
  return limits_;
}

template <class Handler, class Call>
void TestPlatform::answer(Timing timing, Handler handler, Call call) {
  switch (timing) {
    case Timing::Now:
      // Now calls the handler on the caller's thread, before the platform method returns.
      call(handler);
      return;
    case Timing::OtherThread: {
      std::lock_guard lock(mutex_);
      threads_.emplace_back([handler = std::move(handler), call] { call(handler); });
      return;
    }
    case Timing::Late: {
      // Well after the (shortened) wait of the call has run out.
      auto delay = wait_ * 3;
      std::lock_guard lock(mutex_);
      threads_.emplace_back([this, handler = std::move(handler), call, delay] {
        std::this_thread::sleep_for(delay);
        call(handler);
        // Counted only after the handler has returned.
        ++late_answers_;
      });
      return;
    }
    case Timing::Never: {
      std::lock_guard lock(mutex_);
      // Kept alive, uncalled, until the platform is destroyed, so the waiter never sees it
      // released.
      kept_.push_back(std::make_shared<Handler>(std::move(handler)));
      return;
    }
    case Timing::Released:
      return;  // `handler` goes out of scope uncalled
  }
}

std::optional<std::string> TestPlatform::main_bundle_identifier() {
  record("bundle");
  return bundle_identifier;
}

NotificationCenter* TestPlatform::notification_center_current() {
  record("center");
  return has_center ? &center_ : nullptr;
}

std::int64_t TestPlatform::capture_device_authorization_status(std::string_view media_type) {
  record("capture_status " + std::string(media_type));
  return capture_status;
}

void TestPlatform::capture_device_request_access(std::string_view media_type, AccessHandler handler) {
  record("request_access " + std::string(media_type));
  // The scripted answer is captured by value, so changing the script later does not alter a
  // pending answer.
  bool value = access.value;
  answer(access.timing, std::move(handler), [value](const AccessHandler& h) { h(value); });
}

void TestPlatform::notification_center_get_settings(NotificationCenter& /*center*/, SettingsHandler handler) {
  record("get_settings");
  std::int64_t value = settings.value;
  answer(settings.timing, std::move(handler), [value](const SettingsHandler& h) { h(value); });
}

void TestPlatform::notification_center_request_authorization(NotificationCenter& /*center*/, std::uint64_t options,
                                                             AuthorizationHandler handler) {
  record("request_authorization " + std::to_string(options));
  AuthorizationAnswer value = authorization.value;
  answer(authorization.timing, std::move(handler),
         [value](const AuthorizationHandler& h) { h(value.granted, value.error); });
}

void TestPlatform::notification_center_add_request(NotificationCenter& /*center*/, const NotificationRequest& request,
                                                   AddRequestHandler handler) {
  record("add_request " + request.identifier);
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
  }
  std::optional<NativeError> value = add_request.value;
  answer(add_request.timing, std::move(handler), [value](const AddRequestHandler& h) { h(value); });
}

shell::Result<void> TestPlatform::run_open_command(std::string_view url) {
  record("open " + std::string(url));
  if (open_failure) return shell::fail(*open_failure);
  return {};
}

// Each limit asked for is recorded in seconds, but every wait lasts wait_ whatever the limit.
std::chrono::nanoseconds TestPlatform::wait_limit(std::chrono::seconds limit) {
  std::lock_guard lock(mutex_);
  limits_.push_back(limit.count());
  return wait_;
}

}  // namespace permissions::imp::testing
