// The shell's asynchronous run time: a small pool of worker threads running coroutine tasks,
// and a pool for blocking work that a task can wait for without holding a worker thread.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>

#include <exception>
#include <functional>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

namespace shell {

template <class T>
using Task = asio::awaitable<T>;

class Runtime {
 public:
  // The process-wide run time, created on first use.
  static Runtime& get();

  asio::thread_pool::executor_type executor() { return workers_.get_executor(); }

  // Runs `task` to completion on the workers; nothing waits for it.
  void spawn(std::function<Task<void>()> task);

 private:
  Runtime();
  asio::thread_pool workers_;
};

// Runs `job` on a thread of its own for blocking work and resumes the awaiting task on the
// workers with its result. The awaiting task holds no worker thread meanwhile.
template <class F>
Task<std::invoke_result_t<F>> spawn_blocking_task(F job) {
  using R = std::invoke_result_t<F>;
  auto executor = co_await asio::this_coro::executor;
  auto init = [job = std::move(job), executor](auto handler) mutable {
    std::thread([job = std::move(job), executor, handler = std::move(handler)]() mutable {
      if constexpr (std::is_void_v<R>) {
        std::exception_ptr error;
        try { job(); } catch (...) { error = std::current_exception(); }
        asio::post(executor, [handler = std::move(handler), error]() mutable { handler(error); });
      } else {
        std::exception_ptr error;
        std::optional<R> value;
        try { value.emplace(job()); } catch (...) { error = std::current_exception(); }
        asio::post(executor, [handler = std::move(handler), error, value = std::move(value)]() mutable {
          handler(error, std::move(value));
        });
      }
    }).detach();
  };
  if constexpr (std::is_void_v<R>) {
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr)>(
        std::move(init), asio::use_awaitable);
  } else {
    // An exception from `job` is rethrown here, so `value` is set whenever we get past it.
    std::optional<R> value =
        co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr, std::optional<R>)>(
            std::move(init), asio::use_awaitable);
    co_return std::move(*value);
  }
}

// Blocks the calling thread (never a worker, never the main thread) until `task` ends.
template <class T>
T block_on_future(Task<T> task) {
  return asio::co_spawn(Runtime::get().executor(), std::move(task), asio::use_future).get();
}

}  // namespace shell
