// Named operating-system threads with a chosen stack size.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/error.hpp"

namespace shell {

// A started thread whose result is taken by `join`.
template <class R>
class JoinHandle {
 public:
  struct Shared {
    std::optional<R> value;
    std::string failure;  // what ended the body abnormally
  };
  JoinHandle(unsigned long thread, std::shared_ptr<Shared> shared) : thread_(thread), shared_(std::move(shared)) {}
  JoinHandle(JoinHandle&& other) noexcept : thread_(other.thread_), shared_(std::move(other.shared_)) {
    other.thread_ = 0;
  }
  JoinHandle(const JoinHandle&) = delete;
  ~JoinHandle();

  // Waits for the thread; answers its result, or a failure when the body ended abnormally.
  Result<R> join();

 private:
  unsigned long thread_;
  std::shared_ptr<Shared> shared_;
};

namespace detail {
// Starts a thread running `body`; answers its handle or the system's error text.
Result<unsigned long> spawn_thread(const std::string& name, std::size_t stack_size, std::function<void()> body,
                                   bool detached);
void join_thread(unsigned long thread);
}  // namespace detail

// Starts a thread named `name` with `stack_size` bytes of stack, running `body`.
template <class R>
Result<JoinHandle<R>> start_thread(const std::string& name, std::size_t stack_size, std::function<R()> body) {
  auto shared = std::make_shared<typename JoinHandle<R>::Shared>();
  auto thread = detail::spawn_thread(
      name, stack_size,
      [shared, body = std::move(body)] {
        try {
          shared->value.emplace(body());
        } catch (const std::exception& error) {
          shared->failure = error.what();
        } catch (...) {
          shared->failure = "unknown failure";
        }
      },
      false);
  if (!thread) return std::unexpected(thread.error());
  return JoinHandle<R>(*thread, std::move(shared));
}

// Starts a detached thread; it runs until its body returns or the process ends. An empty
// name leaves the thread unnamed; a stack size of 0 is the system's default.
Result<void> start_detached_thread(const std::string& name, std::size_t stack_size, std::function<void()> body);

template <class R>
Result<R> JoinHandle<R>::join() {
  if (thread_ != 0) {
    detail::join_thread(thread_);
    thread_ = 0;
  }
  if (!shared_->value)
    return fail(shared_->failure.empty() ? std::string("thread ended without a result") : shared_->failure);
  return std::move(*shared_->value);
}

template <class R>
JoinHandle<R>::~JoinHandle() {
  if (thread_ != 0) detail::join_thread(thread_);
}

}  // namespace shell
