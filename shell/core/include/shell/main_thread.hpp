// Hops to the main thread (the engine's event loop) from any thread, in three forms: a
// callback, an awaitable for run-time tasks, and a blocking call for plain threads.
// Once the loop has ended the hops still pending are dropped and whoever waits is released.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <utility>

#include "shell/engine.hpp"
#include "shell/error.hpp"
#include "shell/runtime.hpp"

namespace shell {

// What a hop answers when the event loop has ended before it could run.
inline constexpr std::string_view kLoopEndedText = "the event loop has ended";

// Thrown to the waiter of a dropped hop whose result is not a Result.
struct LoopEnded : std::runtime_error {
  LoopEnded() : std::runtime_error(std::string(kLoopEndedText)) {}
};

template <class T>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<std::expected<T, Error>> : std::true_type {};

class MainThread {
 public:
  explicit MainThread(Engine& engine);
  // Drops the hops still pending.
  ~MainThread();
  MainThread(const MainThread&) = delete;
  MainThread& operator=(const MainThread&) = delete;

  bool is_current() const { return engine_.is_main_thread(); }

  // Runs `task` on the main loop later (never inside this call, also from the main thread).
  // If the loop ends first, `task` is destroyed without running and `dropped` runs instead.
  void post(std::function<void()> task, std::function<void()> dropped = {});

  // The loop has ended: every pending hop is dropped now, and later ones at once.
  void close();
  bool closed() const;

  // Runs `task` on the main thread and waits for its result; in place when already there.
  // For plain threads: a run-time task awaits `hop` instead. A dropped hop answers the
  // failure kLoopEndedText (Result types), returns (void) or throws LoopEnded (others).
  template <class F>
  auto call(F task) -> std::invoke_result_t<F>;

  // Awaitable form of `call`: the awaiting task is resumed on its own executor with the
  // result and holds no thread while the main loop works.
  template <class F>
  auto hop(F task) -> Task<std::invoke_result_t<F>>;

 private:
  struct Pending;
  template <class R>
  static R dropped_result();
  static void run_pending(const std::shared_ptr<Pending>& pending, std::uint64_t id);

  Engine& engine_;
  std::shared_ptr<Pending> pending_;
};

template <class R>
R MainThread::dropped_result() {
  if constexpr (std::is_void_v<R>) {
    return;
  } else if constexpr (IsResult<R>::value) {
    return fail(std::string(kLoopEndedText));
  } else {
    throw LoopEnded();
  }
}

template <class F>
auto MainThread::call(F task) -> std::invoke_result_t<F> {
  using R = std::invoke_result_t<F>;
  if (is_current()) return task();
  // None: the hop was dropped.
  auto promise = std::make_shared<std::promise<std::optional<detail::Stored<R>>>>();
  auto future = promise->get_future();
  post(
      [promise, task = std::move(task)]() mutable {
        try {
          if constexpr (std::is_void_v<R>) {
            task();
            promise->set_value(std::monostate{});
          } else {
            promise->set_value(task());
          }
        } catch (...) {
          promise->set_exception(std::current_exception());
        }
      },
      [promise] { promise->set_value(std::nullopt); });
  auto value = future.get();
  if (!value) return dropped_result<R>();
  if constexpr (!std::is_void_v<R>) return std::move(*value);
}

template <class F>
auto MainThread::hop(F task) -> Task<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  if (is_current()) co_return task();
  auto queued = detail::await_queued(
      std::move(task), [this](auto run, auto drop) { post(std::move(run), std::move(drop)); }, nullptr);
  auto value = co_await std::move(queued);
  if (!value) co_return dropped_result<R>();
  if constexpr (!std::is_void_v<R>) co_return std::move(*value);
}

}  // namespace shell
